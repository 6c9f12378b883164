// fastSerialize's work: walks a live JavaScript value through Node-API into
// a JsonValue (depth limit, container caps, cycle guard, Error objects,
// masking and sanitizing), then assembles the line. A walk failure makes the
// metadata null; nothing here throws or clears a pending exception.
#pragma once

#include <node_api.h>

#include <string>

#include "sanitize/walk_context.h"
#include "serialize/json_value.h"

namespace talvern::serialize {

std::string fast_serialize(napi_env env, std::string level, std::string message,
                           double timestamp, std::string service, napi_value metadata);

JsonValue metadata_to_json(napi_env env, napi_value metadata, const sanitize::WalkContext& ctx);

}  // namespace talvern::serialize
