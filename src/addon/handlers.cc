// The five handlers: argument conversion, the call into the work, result
// conversion.
#include "addon/handlers.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "addon/call_frame.h"
#include "addon/dual_result.h"
#include "config/config_store.h"
#include "serialize/js_value_walker.h"
#include "serialize/json_text_path.h"

namespace talvern::addon {
namespace {

// Runs a handler body and throws its CallError. C++ exceptions stop here:
// the host cannot unwind them. The messages fit the small-string buffer, so
// reporting exhaustion allocates nothing.
template <typename Body>
napi_value guarded(napi_env env, Body&& body) {
  try {
    CallResult<napi_value> result = body();
    if (result) return result.value();
    throw_call_error(env, std::move(result).error());
  } catch (const std::bad_alloc&) {
    throw_call_error(env, CallError(napi_generic_failure, "Out of memory"));
  } catch (...) {
    throw_call_error(env, CallError(napi_generic_failure, "Internal error"));
  }
  return nullptr;
}

// Storage for the texts of one serialize call (the JSON-text functions and
// fastSerialize), kept per thread so that steady logging reads its
// arguments and writes its lines without heap allocation. A call made while the thread's set is in use (from JavaScript
// that ran during an argument's description) gets a set of its own. Storage
// beyond a bound is given back when the call ends, so one huge record does
// not stay resident.
struct CallTexts {
  std::string level, message, service, metadata;
  serialize::DualLines lines;
  bool in_use = false;
};

class CallTextsLease {
 public:
  CallTextsLease() : texts_(thread_texts().in_use ? own_.emplace() : thread_texts()) { texts_.in_use = true; }
  ~CallTextsLease() {
    texts_.in_use = false;
    for (std::string* s : {&texts_.level, &texts_.message, &texts_.service, &texts_.metadata,
                           &texts_.lines.masked, &texts_.lines.raw}) {
      if (s->capacity() > kKeepBytes) std::string().swap(*s);
    }
  }
  CallTextsLease(const CallTextsLease&) = delete;
  CallTextsLease& operator=(const CallTextsLease&) = delete;
  CallTexts* operator->() { return &texts_; }

 private:
  static constexpr std::size_t kKeepBytes = std::size_t{2} << 20;
  static CallTexts& thread_texts() {
    thread_local CallTexts texts;
    return texts;
  }
  std::optional<CallTexts> own_;
  CallTexts& texts_;
};

// The record's four fields, read in position order into the lease's
// storage: level, message, timestamp, service. The metadata, the fifth
// argument, is read by each function in its own way.
struct FieldArgs {
  std::string_view level, message, service;
  double timestamp = 0;
};

CallResult<FieldArgs> read_record_fields(napi_env env, const CallArgs& a, CallTextsLease& texts) {
  FieldArgs f;
  auto level = read_text_arg_into(env, a[0], texts->level);
  if (!level) return make_err(std::move(level).error());
  f.level = level.value();
  auto message = read_text_arg_into(env, a[1], texts->message);
  if (!message) return make_err(std::move(message).error());
  f.message = message.value();
  auto timestamp = read_number_arg(env, a[2]);
  if (!timestamp) return make_err(std::move(timestamp).error());
  f.timestamp = timestamp.value();
  auto service = read_text_arg_into(env, a[3], texts->service);
  if (!service) return make_err(std::move(service).error());
  f.service = service.value();
  return f;
}

// The arguments of the two JSON-text functions: the record's fields, then
// the metadata text.
struct JsonCall {
  FieldArgs fields;
  std::string_view metadata;
};

CallResult<JsonCall> read_json_call(napi_env env, napi_callback_info info, CallTextsLease& texts) {
  auto args = read_call_args(env, info, 5);
  if (!args) return make_err(std::move(args).error());
  const CallArgs& a = args.value();
  auto fields = read_record_fields(env, a, texts);
  if (!fields) return make_err(std::move(fields).error());
  auto metadata = read_text_arg_into(env, a[4], texts->metadata);
  if (!metadata) return make_err(std::move(metadata).error());
  return JsonCall{fields.value(), metadata.value()};
}

}  // namespace

napi_value ping_handler(napi_env env, napi_callback_info) {
  return guarded(env, [&] { return make_text_result(env, "pong"); });
}

napi_value fast_serialize_handler(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> CallResult<napi_value> {
    auto args = read_call_args(env, info, 5);
    if (!args) return make_err(std::move(args).error());
    const CallArgs& a = args.value();
    // The texts and the line live in the thread's storage, as for the
    // JSON-text functions; a getter that calls again gets storage of its own.
    CallTextsLease texts;
    auto fields = read_record_fields(env, a, texts);
    if (!fields) return make_err(std::move(fields).error());
    const FieldArgs& f = fields.value();
    std::string& line = texts->lines.masked;
    serialize::fast_serialize_into(env, f.level, f.message, f.timestamp, f.service, a[4], line);
    return make_line_result(env, line);
  });
}

napi_value configure_native_handler(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> CallResult<napi_value> {
    auto args = read_call_args(env, info, 1);
    if (!args) return make_err(std::move(args).error());
    auto text = read_text_arg(env, args.value()[0]);
    if (!text) return make_err(std::move(text).error());
    return make_bool_result(env, config::configure_native(std::move(text).value()));
  });
}

napi_value fast_serialize_from_json_handler(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> CallResult<napi_value> {
    CallTextsLease texts;
    auto call = read_json_call(env, info, texts);
    if (!call) return make_err(std::move(call).error());
    const JsonCall& c = call.value();
    const FieldArgs& f = c.fields;
    const std::string_view line = serialize::fast_serialize_from_json_view(f.level, f.message, f.timestamp,
                                                                           f.service, c.metadata, texts->lines.masked);
    return make_line_result(env, line);
  });
}

napi_value fast_serialize_from_json_dual_handler(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> CallResult<napi_value> {
    CallTextsLease texts;
    auto call = read_json_call(env, info, texts);
    if (!call) return make_err(std::move(call).error());
    const JsonCall& c = call.value();
    const FieldArgs& f = c.fields;
    const serialize::DualViews lines = serialize::fast_serialize_from_json_dual_view(
        f.level, f.message, f.timestamp, f.service, c.metadata, texts->lines);
    return make_dual_result(env, lines.masked, lines.raw);
  });
}

}  // namespace talvern::addon
