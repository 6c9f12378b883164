// The log record and its output line: the four fields, the merged metadata,
// the RFC 3339 timestamp. Never fails towards the caller.
#pragma once

#include <optional>
#include <string>

#include "serialize/json_value.h"

namespace talvern::serialize {

inline constexpr std::size_t MAX_OBJECT_KEYS = 500;
inline constexpr std::size_t MAX_ARRAY_ITEMS = 1000;

inline constexpr char kSerializeErrorLine[] = "[TALVERN_NATIVE_ERROR]: serialize error";

// "YYYY-MM-DDTHH:MM:SS[.mmm]+00:00", or nullopt outside years -262143..262142.
std::optional<std::string> timestamp_text(double timestamp_ms);

std::string assemble_record(std::string level, std::string message, std::string service,
                            JsonValue metadata, double timestamp_ms);

}  // namespace talvern::serialize
