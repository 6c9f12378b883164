// The single line of a metadata text written in one pass, as the text is
// read: no tape and no tree, the cut and the sanitizing walk applied to
// each value as its token comes. Serves fastSerializeFromJson; the JSON-text
// path (json_text_path.h) hands it every text up to kMaxStreamText.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sanitize/walk_context.h"

namespace talvern::serialize {

// Texts at most this long are written this way: the writer's offsets are
// 32-bit, and no value's text grows by more than a small factor.
inline constexpr std::size_t kMaxStreamText = std::size_t{1} << 24;

// The record line for a trimmed metadata text of at most kMaxStreamText
// bytes (empty or "null": no metadata) under `ctx`, in the bytes of
// `storage`; nullopt when the text is invalid.
std::optional<std::string_view> write_stream_line(std::string_view level, std::string_view message,
                                                  double timestamp, std::string_view service,
                                                  std::string_view text, const sanitize::WalkContext& ctx,
                                                  std::string& storage);

}  // namespace talvern::serialize
