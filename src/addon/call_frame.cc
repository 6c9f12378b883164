// Argument and result conversion for the five handlers, the value
// descriptions used in conversion failure messages, and the throw step.
#include "addon/call_frame.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode/utf8.h"

namespace talvern::addon {
namespace {

constexpr std::string_view type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    default: return "Unknown";
  }
}

// Reads a string value as UTF-8 into `out`; a non-string fails with the
// host's status.
napi_status read_utf8(napi_env env, napi_value value, std::string& out) {
  std::size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return status;
  out.assign(length, '\0');
  std::size_t written = 0;
  // The buffer holds length + 1 bytes: the terminator the host writes lands
  // on the string's own terminating zero.
  status = napi_get_value_string_utf8(env, value, out.data(), length + 1, &written);
  if (status != napi_ok) return status;
  out.resize(written);
  return napi_ok;
}

// A failed step that may have been caused by JavaScript code throwing: the
// pending exception, when there is one, becomes the error.
CallError step_failure(napi_env env, napi_status status, std::string message) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
      return call_error_from_exception(env, exception);
    }
  }
  return CallError(status, std::move(message));
}

CallResult<std::string> describe_object(napi_env env, napi_value value) {
  napi_value global = nullptr;
  napi_status status = napi_get_global(env, &global);
  if (status != napi_ok) return make_err(CallError(status, "Get global object from Env failed"));
  napi_value json = nullptr;
  status = napi_get_named_property(env, global, "JSON", &json);
  if (status != napi_ok) return make_err(step_failure(env, status, "get_named_property_unchecked error"));
  napi_value stringify = nullptr;
  status = napi_get_named_property(env, json, "stringify", &stringify);
  if (status != napi_ok) return make_err(step_failure(env, status, "get_named_property_unchecked error"));
  napi_value undefined = nullptr;
  if (napi_get_undefined(env, &undefined) != napi_ok) {
    return make_err(CallError(napi_generic_failure, "Get raw this failed"));
  }
  napi_value text = nullptr;
  status = napi_call_function(env, undefined, stringify, 1, &value, &text);
  if (status != napi_ok) return make_err(step_failure(env, status, "Failed to call JSON.stringify"));
  std::string out = "Object ";
  std::string json_text;
  // JSON.stringify answers undefined for some objects (a toJSON returning
  // undefined); the description then ends after the type name.
  if (read_utf8(env, text, json_text) == napi_ok) out += json_text;
  return out;
}

CallResult<std::string> describe_function(napi_env env, napi_value value) {
  napi_value name_value = nullptr;
  napi_status status = napi_get_named_property(env, value, "name", &name_value);
  if (status != napi_ok) return make_err(step_failure(env, status, "get_named_property_unchecked error"));
  std::string name;
  if (read_utf8(env, name_value, name) != napi_ok || name.empty()) name = "anonymous";
  std::string out = "function ";
  out += name;
  out += "(..) ";
  return out;
}

CallResult<std::string> describe_value(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return make_err(CallError(status, std::string()));
  switch (type) {
    case napi_boolean:
    case napi_number: {
      napi_value text = nullptr;
      std::string form;
      status = napi_coerce_to_string(env, value, &text);
      if (status == napi_ok) status = read_utf8(env, text, form);
      if (status != napi_ok) return make_err(CallError(status, std::string()));
      std::string out(type_name(type));
      out += ' ';
      out += form;
      out += ' ';
      return out;
    }
    case napi_object: return describe_object(env, value);
    case napi_function: return describe_function(env, value);
    default: return std::string(type_name(type));
  }
}

CallError text_conversion_error(napi_env env, napi_value value, napi_status status,
                                std::string_view what) {
  auto description = describe_value(env, value);
  if (!description) return std::move(description).error();
  std::string message = "Failed to convert ";
  message += what;
  message += " `";
  message += description.value();
  message += "` into a string";
  return CallError(status, std::move(message));
}

}  // namespace

CallResult<CallArgs> read_call_args(napi_env env, napi_callback_info info, std::size_t count) {
  CallArgs args{};
  std::size_t argc = count < kMaxCallArgs ? count : kMaxCallArgs;
  napi_status status = napi_get_cb_info(env, info, &argc, args.data(), nullptr, nullptr);
  if (status != napi_ok) return make_err(CallError(status, "Failed to initialize napi function call."));
  return args;
}

CallResult<std::string> read_text_arg(napi_env env, napi_value value) {
  std::size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return make_err(text_conversion_error(env, value, status, "JavaScript value"));
  std::string text(length, '\0');
  std::size_t written = 0;
  status = napi_get_value_string_utf8(env, value, text.data(), length + 1, &written);
  if (status != napi_ok) return make_err(text_conversion_error(env, value, status, "Node-API value"));
  text.resize(written);
  return text;
}

CallResult<std::string_view> read_text_arg_into(napi_env env, napi_value value, std::string& buffer) {
  constexpr std::size_t kLeastRoom = 256;
  if (buffer.size() < kLeastRoom) buffer.resize(kLeastRoom);
  buffer.resize(buffer.capacity());
  // The host writes a terminating zero after what it copies; the string's
  // own terminator gives it that byte, so the whole size is room for text.
  std::size_t written = 0;
  napi_status status = napi_get_value_string_utf8(env, value, buffer.data(), buffer.size() + 1, &written);
  if (status != napi_ok) return make_err(text_conversion_error(env, value, status, "JavaScript value"));
  // The host copies whole characters only, so a text that did not fit
  // stops up to three bytes short of the room.
  if (written + 3 < buffer.size()) return std::string_view(buffer.data(), written);
  std::size_t length = 0;
  status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return make_err(text_conversion_error(env, value, status, "Node-API value"));
  if (length == written) return std::string_view(buffer.data(), written);
  // With room for three bytes per UTF-16 unit the host copies without first
  // measuring the text, so the next text of this size reads faster. Only
  // for texts whose room stays small: filling and keeping the room of a
  // large text costs more than the measuring saves. A large text gets a
  // little more room than it needs, so that the next text of its size is
  // seen to fit by the first read alone, without a second pass to measure
  // it.
  constexpr std::size_t kMostRoom = std::size_t{1} << 20;
  buffer.resize(3 * length <= kMostRoom ? 3 * length : length + length / 64 + 4);
  status = napi_get_value_string_utf8(env, value, buffer.data(), buffer.size() + 1, &written);
  if (status != napi_ok) return make_err(text_conversion_error(env, value, status, "Node-API value"));
  return std::string_view(buffer.data(), written);
}

CallResult<double> read_number_arg(napi_env env, napi_value value) {
  double number = 0;
  napi_status status = napi_get_value_double(env, value, &number);
  if (status == napi_ok) return number;
  napi_valuetype type = napi_undefined;
  napi_status type_status = napi_typeof(env, value, &type);
  if (type_status != napi_ok) return make_err(CallError(type_status, std::string()));
  std::string message = "Failed to convert Node-API value of type ";
  message += type_name(type);
  message += " into a double";
  return make_err(CallError(status, std::move(message)));
}

CallResult<napi_value> make_text_result(napi_env env, std::string_view text) {
  napi_value result = nullptr;
  napi_status status = napi_create_string_utf8(env, text.data(), text.size(), &result);
  if (status != napi_ok) {
    return make_err(CallError(status, "Failed to convert native text into a JavaScript string"));
  }
  return result;
}

namespace {

// Whether every byte is below 0x80: the high bits of a step's bytes
// gathered in one and tested once per step, 64 bytes a step in vector
// registers, then 32 in words.
bool all_ascii(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 64 <= n; i += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(any) != 0) return false;
  }
#endif
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0) return false;
  }
  return utf8::is_ascii(text.substr(i));
}

}  // namespace

// The line is copied into the string. An external string would skip the
// copy (and, for a large line, the fresh memory the runtime maps for it),
// but its buffer is given back only when the runtime collects the string,
// and the runtime's heap sees only the string's small header: a caller
// logging in a loop piles up lines without ever making it collect.
CallResult<napi_value> make_line_result(napi_env env, std::string_view text) {
  if (!all_ascii(text)) return make_text_result(env, text);
  napi_value result = nullptr;
  // Every ASCII byte is the Latin-1 character of the same code, so the
  // string is the one the UTF-8 creation would give.
  napi_status status = napi_create_string_latin1(env, text.data(), text.size(), &result);
  if (status != napi_ok) {
    return make_err(CallError(status, "Failed to convert native text into a JavaScript string"));
  }
  return result;
}

CallResult<napi_value> make_bool_result(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_status status = napi_get_boolean(env, value, &result);
  if (status != napi_ok) {
    return make_err(CallError(status, "Failed to convert native boolean into a JavaScript value"));
  }
  return result;
}

CallError call_error_from_exception(napi_env env, napi_value exception) {
  napi_ref reference = nullptr;
  napi_status status = napi_create_reference(env, exception, 1, &reference);
  if (status != napi_ok) return CallError(status, "Create Error reference failed");
  std::string message;
  napi_value text = nullptr;
  if (napi_coerce_to_string(env, exception, &text) != napi_ok || read_utf8(env, text, message) != napi_ok) {
    message.clear();
  }
  return CallError(napi_generic_failure, std::move(message), env, reference);
}

void throw_call_error(napi_env env, CallError error) {
  if (error.status() == napi_pending_exception) return;

  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return;
  }

  if (error.has_exception()) {
    napi_ref reference = error.take_exception();
    napi_value exception = nullptr;
    bool got = napi_get_reference_value(env, reference, &exception) == napi_ok && exception != nullptr;
    napi_delete_reference(env, reference);
    bool is_error = false;
    if (got && napi_is_error(env, exception, &is_error) == napi_ok && is_error) {
      napi_throw(env, exception);
      return;
    }
  }

  std::string_view code_text = status_name(error.status());
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value thrown = nullptr;
  if (napi_create_string_utf8(env, code_text.data(), code_text.size(), &code) != napi_ok) return;
  if (napi_create_string_utf8(env, error.message().data(), error.message().size(), &message) != napi_ok) return;
  if (napi_create_error(env, code, message, &thrown) != napi_ok) return;
  napi_throw(env, thrown);
}

}  // namespace talvern::addon
