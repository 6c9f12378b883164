// The string sanitizer applied to every walked string value: terminal escape
// sequences removed, the length capped at maxStringLength bytes (cut on a
// character boundary, "..." appended), then the redact patterns in order.
//
// The escape matcher is hand-written (no compiled pattern, no process state)
// and has exactly the matches of kAnsiEscapePattern under leftmost-first,
// greedy matching. No failing input; thread-safe; nothing here keeps state.
// Allocation: a text that needs no change is copied at most once (into the
// returned string); the *_to variants do not copy it at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "regex/regex.h"
#include "regex/regex_set.h"
#include "sanitize/walk_context.h"

namespace talvern::sanitize {

// The escape-sequence grammar, as a pattern of the regex dialect. The matcher
// below is held equal to it by a differential test.
inline constexpr std::string_view kAnsiEscapePattern =
    "[\\x1b\\x9b]\\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]";

inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kEllipsis = "...";

// The leftmost escape sequence starting at or after byte `from`, or nullopt.
// Allocation-free.
std::optional<regex::Span> find_ansi_escape(std::string_view text, std::size_t from);

// Removes every match of the escape-sequence pattern
// [\x1b\x9b]\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]
std::string strip_ansi(std::string_view text);

// As strip_ansi, for callers that can keep their own text: returns false and
// leaves `out` untouched when `text` holds no escape sequence; otherwise
// `out` receives the stripped text (its previous content is replaced).
// `out` must not alias `text`.
bool strip_ansi_to(std::string_view text, std::string& out);

std::string sanitize_string(const WalkContext& ctx, std::string_view text);

// The whole of sanitize_string_to below, without its inline shortcut.
bool sanitize_string_to_full(const WalkContext& ctx, std::string_view text, std::string& out, bool& redacted,
                             bool may_hold_escape_sequence);

// As sanitize_string: returns false and leaves `out` untouched when no step
// changes the text (the result is `text` itself); otherwise `out` receives
// the result. The same, skipping the escape-sequence step when the caller
// knows the text holds no sequence introducer (no ESC byte, no U+009B):
// `may_hold_escape_sequence` false promises that. `redacted` tells whether
// the redact patterns changed the text (escape removal and the cut alone
// leave it false).
// `out` must not alias `text`.
//
// Most walked strings are short, need no cut and hold nothing a redact
// pattern needs: those the caller knows to hold no escape sequence are
// settled here, inline, by the pattern set's quick test, without a call.
// (A short text that may hold one is first looked over for a sequence's
// first byte, out of line.)
[[gnu::always_inline]] inline bool sanitize_string_to(const WalkContext& ctx, std::string_view text, std::string& out,
                                                      bool& redacted, bool may_hold_escape_sequence) {
  if (!may_hold_escape_sequence && text.size() <= ctx.config.maxStringLength) {
    if (!ctx.config.sanitize ||
        (ctx.redactPatternSet != nullptr ? ctx.redactPatternSet->rules_out_all(ctx.redactPatterns.size(), text)
                                         : ctx.redactPatterns.empty())) {
      redacted = false;
      return false;
    }
  }
  return sanitize_string_to_full(ctx, text, out, redacted, may_hold_escape_sequence);
}
inline bool sanitize_string_to(const WalkContext& ctx, std::string_view text, std::string& out, bool& redacted) {
  return sanitize_string_to(ctx, text, out, redacted, true);
}
inline bool sanitize_string_to(const WalkContext& ctx, std::string_view text, std::string& out) {
  bool redacted = false;
  return sanitize_string_to(ctx, text, out, redacted, true);
}

}  // namespace talvern::sanitize
