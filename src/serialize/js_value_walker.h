// fastSerialize's work: walks a live JavaScript value through Node-API into
// a JsonValue (depth limit, container caps, cycle guard, Error objects,
// masking and sanitizing), then assembles the line. A walk failure makes the
// metadata null; nothing here throws (memory exhaustion aside) or leaves a
// pending exception changed: the caller receives a getter's exception.
// fast_serialize_into reads an object through the bulk walk (js_bulk_walk.h)
// where the environment has it; this walker is the reference it must equal,
// and reads what the bulk walk hands back.
//
// Runs only on the JavaScript thread of `env`, inside the native call, and
// opens no handle scope. Nesting is bounded by memory, not by the native
// stack. Containers deeper than a few dozen levels carry a private Node-API
// wrap for the length of their walk (the cycle guard's identity mark); it is
// removed when the walk ends.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sanitize/walk_context.h"
#include "serialize/json_value.h"

namespace talvern::serialize {

// The record line written into `out` (its content replaced, its storage kept).
void fast_serialize_into(napi_env env, std::string_view level, std::string_view message, double timestamp,
                         std::string_view service, napi_value metadata, std::string& out);

JsonValue metadata_to_json(napi_env env, napi_value metadata, const sanitize::WalkContext& ctx);

// Walks `object`, a value of type object met at `depth` (not beyond the
// maximum) inside the containers `around`, outermost first, which count as
// being on the path. Nullopt on a walk failure; a getter's exception stays
// pending.
std::optional<JsonValue> walk_enclosed_object(napi_env env, napi_value object, std::uint64_t depth,
                                              std::span<const napi_value> around,
                                              const sanitize::WalkContext& ctx);

}  // namespace talvern::serialize
