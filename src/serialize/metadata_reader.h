// Reads the metadata JSON text of the JSON-text path into a JsonValue:
// White_Space trimmed at both ends, "" and "null" as null, one value, nesting
// at most 127, three number kinds, last duplicate key wins.
//
// Thread-safe (no shared state). Allocates only the tree and per-call
// scratch; the build is iterative and holds at most 127 open containers, so
// no input can exhaust the stack. Any invalid text is simply nullopt.
#pragma once

#include <optional>
#include <string_view>

#include "serialize/json_value.h"

namespace talvern::serialize {

inline constexpr std::size_t MAX_METADATA_NESTING = 127;

// nullopt when the text is invalid.
std::optional<JsonValue> read_metadata_json(std::string_view text);

}  // namespace talvern::serialize
