// CallError: the failure value of every Node-API step at the boundary, and the
// names of the Node-API statuses that become the `code` of a thrown Error.
//
// A CallError may own a strong reference to a caught JavaScript exception; it
// is move-only and releases that reference when dropped without being thrown,
// so it must be destroyed on the JavaScript thread of its environment.
// Building one allocates only for a message longer than the small-string
// buffer; nothing here throws except std::bad_alloc.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace talvern::addon {

// Statuses 0..22 are kept as given; anything else is stored as this one.
inline constexpr std::uint32_t kUnknownStatus = 1024;

constexpr std::uint32_t normalize_status(std::uint32_t status) {
  return status <= 22 ? status : kUnknownStatus;
}

constexpr std::string_view status_name(std::uint32_t status) {
  constexpr std::string_view names[] = {
      "Ok",
      "InvalidArg",
      "ObjectExpected",
      "StringExpected",
      "NameExpected",
      "FunctionExpected",
      "NumberExpected",
      "BooleanExpected",
      "ArrayExpected",
      "GenericFailure",
      "PendingException",
      "Cancelled",
      "EscapeCalledTwice",
      "HandleScopeMismatch",
      "CallbackScopeMismatch",
      "QueueFull",
      "Closing",
      "BigintExpected",
      "DateExpected",
      "ArrayBufferExpected",
      "DetachableArraybufferExpected",
      "WouldDeadlock",
      "NoExternalBuffersAllowed",
  };
  return status <= 22 ? names[status] : std::string_view("Unknown");
}

class CallError {
 public:
  CallError(std::uint32_t status, std::string message)
      : status_(normalize_status(status)), message_(std::move(message)) {}
  CallError(napi_status status, std::string message)
      : CallError(static_cast<std::uint32_t>(status), std::move(message)) {}
  // Takes over `exception`, a reference of count 1 created in `env`.
  CallError(std::uint32_t status, std::string message, napi_env env, napi_ref exception)
      : status_(normalize_status(status)), message_(std::move(message)), env_(env),
        exception_(exception) {}

  CallError(CallError&& other) noexcept
      : status_(other.status_), message_(std::move(other.message_)), env_(other.env_),
        exception_(std::exchange(other.exception_, nullptr)) {}
  CallError& operator=(CallError&& other) noexcept {
    if (this != &other) {
      release();
      status_ = other.status_;
      message_ = std::move(other.message_);
      env_ = other.env_;
      exception_ = std::exchange(other.exception_, nullptr);
    }
    return *this;
  }
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() { release(); }

  std::uint32_t status() const { return status_; }
  const std::string& message() const { return message_; }
  bool has_exception() const { return exception_ != nullptr; }

  // Hands the exception reference to the caller, who must delete it.
  napi_ref take_exception() { return std::exchange(exception_, nullptr); }

 private:
  void release() noexcept {
    if (exception_ != nullptr) napi_delete_reference(env_, std::exchange(exception_, nullptr));
  }

  std::uint32_t status_;
  std::string message_;
  napi_env env_ = nullptr;
  napi_ref exception_ = nullptr;
};

}  // namespace talvern::addon
