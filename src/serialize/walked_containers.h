// How a walked container ends, the same for every walk of a live value:
// an object's members sorted by key bytes (of two equal keys the later
// wins) and the "_truncated" entry past 500 names; an array's
// "[n items omitted]" element past 1000 elements.
#pragma once

#include <cstdint>

#include "serialize/json_value.h"

namespace talvern::serialize {

// `object` holds the members of its first kept names in the host's order;
// `name_count` is how many names the object had.
void finish_walked_object(JsonValue& object, std::uint32_t name_count);

// `array` holds its kept elements; `length` is the array's length.
void finish_walked_array(JsonValue& array, std::uint32_t length);

}  // namespace talvern::serialize
