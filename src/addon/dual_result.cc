// The dual function's result object, made by the compiled assigning
// function where the environment has one, else through Node-API.
#include "addon/dual_result.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace talvern::addon {
namespace {

// Sloppy code, like the host's property set: a failed assignment (a
// non-writable inherited property, an accessor without a setter) is
// skipped, not thrown.
constexpr char kAssignSource[] =
    "(function (masked, raw) { var result = {}; result.masked = masked; result.raw = raw; return result; })";

// The function of the thread's environment. A thread runs one environment
// at a time; another one on the same thread uses the reference way.
struct Assigner {
  napi_env env = nullptr;
  napi_ref function = nullptr;
};

Assigner& thread_assigner() {
  thread_local Assigner assigner;
  return assigner;
}

void forget_assigner(void* arg) {
  auto* env = static_cast<napi_env>(arg);
  Assigner& a = thread_assigner();
  if (a.env != env) return;
  napi_delete_reference(env, a.function);
  a = Assigner{};
}

bool reference_only() {
  static const bool only = [] {
    const char* v = std::getenv("TALVERN_NATIVE_DUAL_RESULT");
    return v != nullptr && std::strcmp(v, "reference") == 0;
  }();
  return only;
}

CallResult<napi_value> set_line(napi_env env, napi_value object, const char* name, std::string_view failure,
                                napi_value line) {
  napi_status status = napi_set_named_property(env, object, name, line);
  if (status != napi_ok) return make_err(CallError(status, std::string(failure)));
  return object;
}

// The raw line's string. A record with nothing to hide has two equal
// lines, and then one string serves as both: strings are values, so no
// caller can tell it from a second string of the same text.
CallResult<napi_value> make_raw_line(napi_env env, std::string_view masked, napi_value masked_line,
                                     std::string_view raw) {
  if (raw == masked) return masked_line;
  return make_line_result(env, raw);
}

// Create the object, then make and set masked, then raw: the first failing
// step ends it, so raw is never set without masked. `masked_line`, when
// given, is the masked string already made.
CallResult<napi_value> reference_result(napi_env env, std::string_view masked, std::string_view raw,
                                        napi_value masked_line = nullptr) {
  napi_value object = nullptr;
  napi_status status = napi_create_object(env, &object);
  if (status != napi_ok) return make_err(CallError(status, std::string()));
  if (masked_line == nullptr) {
    auto made = make_line_result(env, masked);
    if (!made) return made;
    masked_line = made.value();
  }
  auto set = set_line(env, object, "masked", "Failed to set property with field `masked`", masked_line);
  if (!set) return set;
  auto raw_line = make_raw_line(env, masked, masked_line, raw);
  if (!raw_line) return raw_line;
  return set_line(env, object, "raw", "Failed to set property with field `raw`", raw_line.value());
}

}  // namespace

void prepare_dual_result(napi_env env) {
  Assigner& a = thread_assigner();
  if (reference_only() || a.env != nullptr) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || pending) return;
  napi_value source = nullptr, function = nullptr;
  napi_ref ref = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_create_string_utf8(env, kAssignSource, sizeof kAssignSource - 1, &source) != napi_ok ||
      napi_run_script(env, source, &function) != napi_ok || napi_typeof(env, function, &type) != napi_ok ||
      type != napi_function || napi_create_reference(env, function, 1, &ref) != napi_ok) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
    return;
  }
  if (napi_add_env_cleanup_hook(env, forget_assigner, env) != napi_ok) {
    napi_delete_reference(env, ref);
    return;
  }
  a = Assigner{env, ref};
}

CallResult<napi_value> make_dual_result(napi_env env, std::string_view masked, std::string_view raw) {
  const Assigner& a = thread_assigner();
  if (a.env != env) return reference_result(env, masked, raw);
  // Making a string runs no JavaScript, so making both before the object
  // changes nothing a caller sees; a failure is the reference way's.
  auto masked_line = make_line_result(env, masked);
  if (!masked_line) return masked_line;
  auto raw_line = make_raw_line(env, masked, masked_line.value(), raw);
  if (!raw_line) return reference_result(env, masked, raw, masked_line.value());
  napi_value function = nullptr, undefined = nullptr, result = nullptr;
  if (napi_get_reference_value(env, a.function, &function) != napi_ok || function == nullptr ||
      napi_get_undefined(env, &undefined) != napi_ok) {
    return reference_result(env, masked, raw, masked_line.value());
  }
  const napi_value argv[2] = {masked_line.value(), raw_line.value()};
  const napi_status status = napi_call_function(env, undefined, function, 2, argv, &result);
  if (status == napi_ok) return result;
  // A setter's exception reaches the caller as it does from the host's set.
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    return make_err(CallError(napi_pending_exception, std::string()));
  }
  // The call did not start (the environment cannot run JavaScript now):
  // the reference way meets the same state and fails as it always has.
  return reference_result(env, masked, raw, masked_line.value());
}

}  // namespace talvern::addon
