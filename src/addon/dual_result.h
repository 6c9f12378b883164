// The dual function's result: an object whose `masked` and then `raw`
// properties are set to the two lines, as assignments do, so a setter that
// Object.prototype has for either name runs and a non-writable inherited one
// leaves the property unset.
//
// Two ways make it. The reference one creates the object and sets each
// property through Node-API. Where the environment has it, a small function
// compiled when the module is loaded does the same two assignments in
// JavaScript, with inline caches in place of the host's name lookup and map
// transition per property; it is a third of the reference way's cost. The
// process started with TALVERN_NATIVE_DUAL_RESULT=reference uses the
// reference way alone, which the tests use to compare the two.
#pragma once

#include <node_api.h>

#include <string_view>

#include "addon/call_frame.h"

namespace talvern::addon {

// Compiles the assigning function for `env`, on the calling thread; called
// by the module entry. On failure the environment keeps the reference way
// and no exception is left pending.
void prepare_dual_result(napi_env env);

// The result object for the two lines. Failures are the reference way's:
// an object that cannot be created, a property that cannot be set (with the
// messages "Failed to set property with field `masked`" and "... `raw`"), a
// line that cannot become a string; an exception thrown by a setter stays
// pending for the caller.
CallResult<napi_value> make_dual_result(napi_env env, std::string_view masked, std::string_view raw);

}  // namespace talvern::addon
