// The string sanitizer: the hand-written escape-sequence matcher, strip_ansi
// and sanitize_string (escape removal, byte-length cap, redact patterns).
#include "sanitize/string_sanitizer.h"

#include <cstdint>
#include <cstring>

#include "unicode/utf8.h"

namespace talvern::sanitize {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// `[()#;?]`: the private-parameter characters that may precede the numbers.
constexpr bool is_prefix_char(unsigned char c) {
  return c == '(' || c == ')' || c == '#' || c == ';' || c == '?';
}

// `[0-9A-ORZcf-nqry=><]`: the character that ends a sequence.
constexpr bool is_final_char(unsigned char c) {
  return is_digit(c) || (c >= 'A' && c <= 'O') || c == 'R' || c == 'Z' || c == 'c' ||
         (c >= 'f' && c <= 'n') || c == 'q' || c == 'r' || c == 'y' || c == '=' || c == '>' ||
         c == '<';
}

inline unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// End of the escape sequence whose introducer ends just before `i`, or npos.
//
// This is the first match a leftmost-first, greedy engine would report, in
// closed form rather than by backtracking:
//  - The prefix run is always taken whole: giving back one of its characters
//    leaves a prefix character next, which neither starts a number nor is a
//    final character.
//  - Without a digit next, the parameter group is absent and the next
//    character must be final.
//  - With a digit, the greedy path takes up to four digits, then every
//    ";digits" group (each up to four digits) while a ';' follows. If a final
//    character follows the chain, that ends the match. Otherwise the engine
//    backtracks to the last group that took at least one digit (or the
//    leading number, which always has one) and gives that digit back, where
//    it is accepted as the final character (digits are final characters):
//    the match then ends after that group. Groups of a bare ';' cannot give
//    anything back, and ending at a ';' fails.
std::size_t match_after_introducer(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (i >= n || s[i] != '[') return npos;
  ++i;
  while (i < n && is_prefix_char(byte_at(s, i))) ++i;
  if (i >= n) return npos;
  if (!is_digit(byte_at(s, i))) return is_final_char(byte_at(s, i)) ? i + 1 : npos;

  std::size_t p = i;
  for (int k = 0; k < 4 && p < n && is_digit(byte_at(s, p)); ++k) ++p;
  std::size_t fallback = p;
  while (p < n && s[p] == ';') {
    ++p;
    int m = 0;
    for (; m < 4 && p < n && is_digit(byte_at(s, p)); ++m) ++p;
    if (m > 0) fallback = p;
  }
  if (p < n && is_final_char(byte_at(s, p))) return p + 1;
  return fallback;
}

// Finds successive escape sequences. The next ESC and the next C2 byte are
// remembered separately, so a text with many of one and none of the other
// is still scanned in linear time.
class EscapeScanner {
 public:
  explicit EscapeScanner(std::string_view s) : s_(s) {}

  std::optional<regex::Span> next(std::size_t from) {
    if (from > s_.size()) return std::nullopt;
    if (esc_ != npos && esc_ < from) esc_ = unknown;
    if (c2_ != npos && c2_ < from) c2_ = unknown;
    if (esc_ == unknown) esc_ = find(0x1B, from);
    if (c2_ == unknown) c2_ = find(0xC2, from);
    for (;;) {
      const std::size_t at = esc_ < c2_ ? esc_ : c2_;
      if (at == npos) return std::nullopt;
      std::size_t end = npos;
      if (at == esc_) {
        end = match_after_introducer(s_, at + 1);
        if (end == npos) esc_ = find(0x1B, at + 1);
      } else {
        // U+009B is the two bytes C2 9B; any other C2 sequence is text.
        if (at + 1 < s_.size() && byte_at(s_, at + 1) == 0x9B) end = match_after_introducer(s_, at + 2);
        if (end == npos) c2_ = find(0xC2, at + 1);
      }
      if (end != npos) return regex::Span{at, end};
    }
  }

 private:
  static constexpr std::size_t unknown = npos - 1;

  std::size_t find(unsigned char b, std::size_t from) const {
    if (from >= s_.size()) return npos;
    const void* hit = std::memchr(s_.data() + from, b, s_.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data()) : npos;
  }

  std::string_view s_;
  std::size_t esc_ = unknown;
  std::size_t c2_ = unknown;
};

// Texts up to this many bytes are checked for a sequence's first byte
// inline, before any search.
inline constexpr std::size_t kShortText = 64;

// Whether a text of at most kShortText bytes holds an ESC or a C2 byte,
// the only bytes an escape sequence can start with: eight bytes at a time
// (the last word overlapping), by the zero-byte test on the word xor each
// byte's copies, which is exact for the answer "none".
[[gnu::always_inline]] inline bool short_text_may_hold_escape(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has = [](std::uint64_t w) {
    const std::uint64_t e = w ^ (kOnes * 0x1B), c = w ^ (kOnes * 0xC2);
    return (((e - kOnes) & ~e) | ((c - kOnes) & ~c)) & kHighs;
  };
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      if (b == 0x1B || b == 0xC2) return true;
    }
    return false;
  }
  std::uint64_t w;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (has(w)) return true;
  }
  std::memcpy(&w, p + n - 8, 8);
  return has(w) != 0;
}

}  // namespace

std::optional<regex::Span> find_ansi_escape(std::string_view text, std::size_t from) {
  return EscapeScanner(text).next(from);
}

bool strip_ansi_to(std::string_view text, std::string& out) {
  if (text.size() <= kShortText && !short_text_may_hold_escape(text)) return false;
  EscapeScanner scanner(text);
  auto m = scanner.next(0);
  if (!m) return false;
  out.clear();
  out.reserve(text.size());
  std::size_t copied = 0;
  do {
    out.append(text.data() + copied, m->start - copied);
    copied = m->end;
    m = scanner.next(copied);
  } while (m);
  out.append(text.data() + copied, text.size() - copied);
  return true;
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  if (!strip_ansi_to(text, out)) out.assign(text);
  return out;
}

bool sanitize_string_to_full(const WalkContext& ctx, std::string_view text, std::string& out, bool& redacted,
                             bool may_hold_escape_sequence) {
  redacted = false;
  // `out` holds the current text once a step has changed it; until then the
  // current text is `text` itself and nothing has been copied.
  bool owned = may_hold_escape_sequence && strip_ansi_to(text, out);
  const std::string_view current = owned ? std::string_view(out) : text;

  const std::uint64_t max_len = ctx.config.maxStringLength;
  if (current.size() > max_len) {
    std::size_t cut = max_len >= 3 ? static_cast<std::size_t>(max_len - 3) : 0;
    while (cut > 0 && utf8::is_continuation(byte_at(current, cut))) --cut;
    if (owned) {
      out.resize(cut);
    } else {
      out.clear();
      out.reserve(cut + kEllipsis.size());
      out.append(text.data(), cut);
      owned = true;
    }
    out.append(kEllipsis);
  }

  if (ctx.config.sanitize && ctx.redactPatternSet != nullptr) {
    if (!owned) {
      owned = redacted = ctx.redactPatternSet->replace_all_in_order(ctx.redactPatterns, text, kRedacted, out);
    } else {
      // `out` is the current text, so the result goes elsewhere first; the
      // buffer it leaves behind is the thread's, reused.
      thread_local std::string replaced;
      if (ctx.redactPatternSet->replace_all_in_order(ctx.redactPatterns, out, kRedacted, replaced)) {
        out.swap(replaced);
        redacted = true;
        if (replaced.capacity() > (std::size_t{1} << 20)) std::string().swap(replaced);
      }
    }
  } else if (ctx.config.sanitize && !ctx.redactPatterns.empty()) {
    std::string next;
    for (const regex::Regex& pattern : ctx.redactPatterns) {
      if (owned) {
        if (pattern.replace_all(out, kRedacted, next)) {
          out.swap(next);
          redacted = true;
        }
      } else if (pattern.replace_all(text, kRedacted, out)) {
        owned = redacted = true;
      }
    }
  }
  return owned;
}

std::string sanitize_string(const WalkContext& ctx, std::string_view text) {
  std::string out;
  if (!sanitize_string_to(ctx, text, out)) out.assign(text);
  return out;
}

}  // namespace talvern::sanitize
