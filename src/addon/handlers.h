// The five Node-API callbacks behind the exported functions. Each converts
// its arguments in position order, stopping at the first failure, runs the
// function's work and converts the result; every failure, memory exhaustion
// included, leaves a JavaScript exception pending and returns null. No C++
// exception leaves a handler.
#pragma once

#include <node_api.h>

namespace talvern::addon {

napi_value ping_handler(napi_env env, napi_callback_info info);
napi_value fast_serialize_handler(napi_env env, napi_callback_info info);
napi_value configure_native_handler(napi_env env, napi_callback_info info);
napi_value fast_serialize_from_json_handler(napi_env env, napi_callback_info info);
napi_value fast_serialize_from_json_dual_handler(napi_env env, napi_callback_info info);

}  // namespace talvern::addon
