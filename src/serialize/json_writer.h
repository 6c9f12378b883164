// write_json: compact JSON text of a JsonValue, byte for byte as the output
// line requires (escaping, integer and double forms, keys in byte order).
// Iterative, so any nesting depth is written without recursion.
#pragma once

#include <cstdint>
#include <string>

#include "serialize/json_value.h"

namespace talvern::serialize {

void write_json(const JsonValue& value, std::string& out);

// The pieces, for the record writer and the benchmarks.
void write_json_string(std::string_view text, std::string& out);
// For a text known to hold no byte that needs an escape (no quote, no
// backslash, no control character): the same result, without looking.
void write_plain_json_string(std::string_view text, std::string& out);
void write_json_double(double d, std::string& out);
void write_json_uint(std::uint64_t u, std::string& out);
void write_json_int(std::int64_t i, std::string& out);

}  // namespace talvern::serialize
