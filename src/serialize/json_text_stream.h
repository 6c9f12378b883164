// The single line of a metadata text written in one pass, as the text is
// read: no tape and no tree, the cut and the sanitizing walk applied to
// each value as its token comes. Serves fastSerializeFromJson and, for most
// texts, fastSerializeFromJsonDual; the JSON-text path (json_text_path.h)
// hands it every text up to kMaxStreamText.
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

// Both lines of the dual output for such a text, in the bytes of the two
// storages (as write_stream_line leaves its storage): the line under
// `masked`, and the line under `raw`, the raw context of the same
// configuration (it hides and redacts nothing). The raw line is the masked
// one with the raw writing in place of each value that `masked` hides or
// its patterns change. nullopt when the text is invalid, or when it holds a
// difference this way does not write (a hidden container that the raw line
// writes, or a cut marker that changes): the tape's way writes those.
struct StreamDualLines {
  std::string_view masked;
  std::string_view raw;
};
std::optional<StreamDualLines> write_stream_dual_lines(std::string_view level, std::string_view message,
                                                       double timestamp, std::string_view service,
                                                       std::string_view text, const sanitize::WalkContext& masked,
                                                       const sanitize::WalkContext& raw, std::string& masked_storage,
                                                       std::string& raw_storage);

}  // namespace talvern::serialize
