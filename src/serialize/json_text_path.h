// The JSON-text path: metadata given as JSON text is trimmed, parsed, cut to
// size once, then sanitized and assembled (twice for the dual output).
// No call fails: an unreadable text gives kInvalidMetadataLine. Every tree is
// owned by the call. The single line is written as the text is read, and
// the dual lines too unless the text holds a hidden container (then from a
// tape); all work in scratch storage kept per thread (its
// storage reused, never its content). The only shared state read is the
// configuration in force, so calls from several threads may run at once.
// Every pass uses an explicit stack, so deep nesting costs heap, not native
// stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sanitize/walk_context.h"
#include "serialize/json_value.h"
#include "serialize/metadata_reader.h"
#include "serialize/record.h"

namespace talvern::serialize {

inline constexpr char kInvalidMetadataLine[] = "[TALVERN_NATIVE_ERROR]: invalid metadata json";

struct DualLines {
  std::string masked;
  std::string raw;
};

std::string fast_serialize_from_json(std::string_view level, std::string_view message, double timestamp,
                                     std::string_view service, std::string_view metadata_json);
DualLines fast_serialize_from_json_dual(std::string_view level, std::string_view message, double timestamp,
                                        std::string_view service, std::string_view metadata_json);

// Both lines, as views into the strings of a DualLines.
struct DualViews {
  std::string_view masked;
  std::string_view raw;
};

// The same results in the bytes of the caller's strings, whose storage is
// reused: the line begins the string, and the string's size is left as the
// room the writer used (at least the line), so a caller that keeps the
// strings neither allocates nor clears anything once they have grown to
// size. The views are valid until the strings change.
std::string_view fast_serialize_from_json_view(std::string_view level, std::string_view message, double timestamp,
                                               std::string_view service, std::string_view metadata_json,
                                               std::string& storage);
DualViews fast_serialize_from_json_dual_view(std::string_view level, std::string_view message, double timestamp,
                                             std::string_view service, std::string_view metadata_json,
                                             DualLines& storage);

// The line of a metadata text under `ctx`, read and written in one pass
// (the cut and the sanitizing walk applied as the values are read), in the
// bytes of `storage` as fast_serialize_from_json_view leaves them; nullopt
// when the text is invalid.
std::optional<std::string_view> write_record_from_text(std::string_view level, std::string_view message,
                                                       double timestamp, std::string_view service,
                                                       std::string_view metadata_json,
                                                       const sanitize::WalkContext& ctx, std::string& storage);

// The same results written into the caller's strings (content replaced,
// storage kept), so a caller that keeps them allocates nothing for the
// lines once they have grown to size.
void fast_serialize_from_json_into(std::string_view level, std::string_view message, double timestamp,
                                   std::string_view service, std::string_view metadata_json,
                                   std::string& line);
void fast_serialize_from_json_dual_into(std::string_view level, std::string_view message, double timestamp,
                                        std::string_view service, std::string_view metadata_json,
                                        DualLines& lines);

JsonValue limit_json_value(JsonValue value, std::size_t max_keys, std::size_t max_items);
JsonValue sanitize_json_value(const JsonValue& value, const sanitize::WalkContext& ctx,
                              std::uint32_t depth);

// The record line of a cut metadata tree (the root at depth 0), sanitized by
// `ctx` as it is written: the text assemble_record gives for
// sanitize_json_value's tree, without building that tree. `size_hint` is
// the expected size of the metadata's text.
std::string assemble_sanitized_record(std::string_view level, std::string_view message,
                                      std::string_view service, const JsonValue& metadata,
                                      double timestamp, const sanitize::WalkContext& ctx,
                                      std::size_t size_hint = 0);
// Both lines of the dual output from one tape: `lines.masked` as
// assemble_sanitized_record gives it under `masked`, `lines.raw` as it
// gives it under `raw`, which must be the raw context of the same
// configuration (it hides and redacts nothing).
void assemble_dual_records(const RecordFields& fields, const MetadataTape& tape,
                           const sanitize::WalkContext& masked, const sanitize::WalkContext& raw,
                           std::size_t size_hint, DualLines& lines);

// The same line from a tape, with the cut of limit_json_value applied as it
// is written: equal to the line of the tree read from the same text and cut.
std::string assemble_sanitized_record(std::string_view level, std::string_view message,
                                      std::string_view service, const MetadataTape& metadata,
                                      double timestamp, const sanitize::WalkContext& ctx,
                                      std::size_t size_hint = 0);

}  // namespace talvern::serialize
