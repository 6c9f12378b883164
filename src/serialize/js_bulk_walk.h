// The bulk walk of fastSerialize's metadata: a JavaScript pass, compiled once
// per environment when the module is loaded, reads the value with the same
// getters in the same order as the native walker (js_value_walker.h) and
// flattens it into a tape (bulk_tape.h), read back here in a few Node-API
// calls. Objects the pass cannot read exactly in JavaScript (Proxies) are
// walked by the native walker from inside the pass.
//
// The native walker stays the reference: it serves when the pass is not
// available (a host without what the pass needs, or the process started
// with TALVERN_NATIVE_WALKER=reference, which the tests use to compare the
// two), and for calls made while a pass of the same environment is under
// way (a getter calling fastSerialize).
#pragma once

#include <node_api.h>

#include <string>
#include <string_view>

#include "sanitize/walk_context.h"

namespace talvern::serialize {

// Compiles the pass for `env`; called by the module entry. On any failure
// the environment keeps the native walker and no exception is left pending.
void prepare_bulk_walk(napi_env env);

// Writes into `out` the record line with `metadata` (of type object) walked
// by the pass, the same line as with metadata_to_json; false, with `out`
// unspecified, when the caller must use metadata_to_json itself.
bool bulk_record_into(napi_env env, std::string_view level, std::string_view message, double timestamp,
                      std::string_view service, napi_value metadata, const sanitize::WalkContext& ctx,
                      std::string& out);

}  // namespace talvern::serialize
