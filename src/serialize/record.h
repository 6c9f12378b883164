// The log record and its output line: the four fields, the merged metadata,
// the RFC 3339 timestamp. Never fails towards the caller.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "serialize/json_value.h"

namespace talvern::serialize {

inline constexpr std::size_t MAX_OBJECT_KEYS = 500;
inline constexpr std::size_t MAX_ARRAY_ITEMS = 1000;

inline constexpr char kSerializeErrorLine[] = "[TALVERN_NATIVE_ERROR]: serialize error";

// "YYYY-MM-DDTHH:MM:SS[.mmm]+00:00", or nullopt outside years -262143..262142.
std::optional<std::string> timestamp_text(double timestamp_ms);

std::string assemble_record(std::string level, std::string message, std::string service,
                            JsonValue metadata, double timestamp_ms);

// Writes the metadata's values into a record line as it is assembled, so a
// caller can transform them on the way out without building a second tree.
class MetadataWriter {
 public:
  // The value of one member of an object metadata (the key is written).
  virtual void member_value(const JsonMember& member, std::string& out) = 0;
  // The whole metadata when it is neither an object nor null.
  virtual void whole(const JsonValue& metadata, std::string& out) = 0;

 protected:
  ~MetadataWriter() = default;
};

// The same line as the overload above, with every metadata value written by
// `writer`. An object metadata's members merge (record fields win); null
// adds nothing; anything else goes under "metadata". `size_hint` is the
// expected length of the metadata's text, for reserving the line at once.
std::string assemble_record(std::string_view level, std::string_view message,
                            std::string_view service, const JsonValue& metadata,
                            double timestamp_ms, MetadataWriter& writer, std::size_t size_hint);

}  // namespace talvern::serialize
