// The module entry: the export table and the registration loop the host
// runs once per JavaScript environment that loads the add-on.
#include <node_api.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "addon/call_error.h"
#include "addon/call_frame.h"
#include "addon/dual_result.h"
#include "addon/handlers.h"

namespace talvern::addon {
namespace {

struct ExportRow {
  std::string_view property;  // also zero-terminated, for napi_set_named_property
  std::string_view internal;  // names the function in registration failures
  napi_callback handler;
};

constexpr ExportRow kExportTable[] = {
    {"ping", "ping", ping_handler},
    {"fastSerialize", "fast_serialize", fast_serialize_handler},
    {"configureNative", "configure_native", configure_native_handler},
    {"fastSerializeFromJson", "fast_serialize_from_json", fast_serialize_from_json_handler},
    {"fastSerializeFromJsonDual", "fast_serialize_from_json_dual", fast_serialize_from_json_dual_handler},
};

std::string quoted_failure(std::string_view words, std::string_view name) {
  std::string message(words);
  message += " `";
  message += name;
  message += '`';
  return message;
}

// Every row is tried even after a failure; the throw step keeps the first
// failure's exception pending, so that one reaches the loading code.
void register_exports(napi_env env, napi_value exports) {
  for (const ExportRow& row : kExportTable) {
    napi_value function = nullptr;
    napi_status status =
        napi_create_function(env, row.property.data(), row.property.size(), row.handler, nullptr, &function);
    if (status != napi_ok) {
      throw_call_error(env, CallError(status, quoted_failure("Failed to register function", row.internal)));
      continue;
    }
    status = napi_set_named_property(env, exports, row.property.data(), function);
    if (status != napi_ok) {
      throw_call_error(env, CallError(status, quoted_failure("Failed to register export", row.property)));
    }
  }
}

std::once_flag g_first_registration;

}  // namespace
}  // namespace talvern::addon

// The metadata pass of fastSerialize, compiled for each environment after
// the exports are in place. Weak: the boundary's unit tests link the
// boundary alone, against a fake host that runs no script.
namespace talvern::serialize {
void prepare_bulk_walk(napi_env env) __attribute__((weak));
}  // namespace talvern::serialize

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace talvern::addon;
  try {
    // The first environment registers inside the once-cell, so an entry call
    // from another thread waits until it has finished; later ones then
    // register on their own without waiting for each other.
    bool registered = false;
    std::call_once(g_first_registration, [&] {
      registered = true;
      register_exports(env, exports);
    });
    if (!registered) register_exports(env, exports);
    if (talvern::serialize::prepare_bulk_walk != nullptr) talvern::serialize::prepare_bulk_walk(env);
    prepare_dual_result(env);
  } catch (const std::bad_alloc&) {
    throw_call_error(env, CallError(napi_generic_failure, "Out of memory"));
  } catch (...) {
    throw_call_error(env, CallError(napi_generic_failure, "Internal error"));
  }
  return exports;
}
