// The configuration-check module: a second Node-API module, built from the
// same core libraries as the add-on, whose one function `checkConfig(text)`
// answers null when the add-on would accept the configuration text and
// otherwise the reason it would not. It reads and compiles only: it never
// touches the process's configuration slot, so checking installs nothing.
#include <node_api.h>

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "addon/call_error.h"
#include "addon/call_frame.h"
#include "config/config_check.h"

namespace talvern::config_check {
namespace {

using addon::CallError;
using addon::CallResult;

CallResult<napi_value> check(napi_env env, napi_callback_info info) {
  auto args = addon::read_call_args(env, info, 1);
  if (!args) return make_err(std::move(args).error());
  auto text = addon::read_text_arg(env, args.value()[0]);
  if (!text) return make_err(std::move(text).error());
  const std::optional<std::string> reason = config::check_config(text.value());
  if (reason) return addon::make_text_result(env, *reason);
  napi_value null = nullptr;
  const napi_status status = napi_get_null(env, &null);
  if (status != napi_ok) return make_err(CallError(status, "Failed to create null"));
  return null;
}

napi_value check_config_handler(napi_env env, napi_callback_info info) {
  try {
    CallResult<napi_value> result = check(env, info);
    if (result) return result.value();
    addon::throw_call_error(env, std::move(result).error());
  } catch (const std::bad_alloc&) {
    addon::throw_call_error(env, CallError(napi_generic_failure, "Out of memory"));
  } catch (...) {
    addon::throw_call_error(env, CallError(napi_generic_failure, "Internal error"));
  }
  return nullptr;
}

}  // namespace
}  // namespace talvern::config_check

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace talvern;
  napi_value function = nullptr;
  napi_status status =
      napi_create_function(env, "checkConfig", NAPI_AUTO_LENGTH, config_check::check_config_handler, nullptr, &function);
  if (status == napi_ok) status = napi_set_named_property(env, exports, "checkConfig", function);
  if (status != napi_ok) {
    addon::throw_call_error(env, addon::CallError(status, "Failed to register function `checkConfig`"));
  }
  return exports;
}
