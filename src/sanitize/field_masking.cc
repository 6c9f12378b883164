// Field masking: key classification (rules first, then sensitive names on the
// lower-cased key) and masking of a value by a rule's spec.
#include "sanitize/field_masking.h"

#include <algorithm>
#include <cstring>
#include <cstdint>

#include "sanitize/string_sanitizer.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace talvern::sanitize {
namespace {

constexpr std::size_t kAsciiKeyBuffer = 256;
constexpr std::uint64_t kMaxMasks = 8;

void ascii_lower(std::string_view s, char* out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

bool contains_any(std::string_view lowered, const config::SensitiveFieldSet& names) {
  return names.any_contained_in(lowered);
}

// Lower-cases the key once. ASCII keys need no Unicode tables (their full
// lower-case form is the ASCII one) and, when short, no heap either.
bool key_contains_sensitive_name(std::string_view key, const config::SensitiveFieldSet& names) {
  const bool ascii = utf8::is_ascii(key);
  if (ascii && key.size() <= kAsciiKeyBuffer) {
    char buf[kAsciiKeyBuffer];
    ascii_lower(key, buf);
    return contains_any(std::string_view(buf, key.size()), names);
  }
  std::string lowered;
  if (ascii) {
    lowered.resize(key.size());
    ascii_lower(key, lowered.data());
  } else {
    unicode::append_lowercase(key, lowered);
  }
  return contains_any(lowered, names);
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::uint64_t count_chars(std::string_view s) {
  std::uint64_t n = 0;
  for (char c : s) n += !utf8::is_continuation(static_cast<unsigned char>(c));
  return n;
}

// Byte offset of the first of the last `count` characters of `s`.
std::size_t offset_of_last_chars(std::string_view s, std::uint64_t count) {
  std::size_t pos = s.size();
  for (std::uint64_t k = 0; k < count && pos > 0; ++k) {
    --pos;
    while (pos > 0 && utf8::is_continuation(static_cast<unsigned char>(s[pos]))) --pos;
  }
  return pos;
}

// Byte offset of character number `count` of `s` (counting from zero).
std::size_t offset_of_char(std::string_view s, std::uint64_t count) {
  std::size_t pos = 0;
  for (std::uint64_t k = 0; k < count && pos < s.size(); ++k) {
    ++pos;
    while (pos < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  return pos;
}

void append_masked_digits(std::string_view head, std::uint64_t unmask_start,
                          std::uint64_t unmask_end, std::string_view mask, std::string& out) {
  const auto nd = static_cast<std::uint64_t>(std::count_if(head.begin(), head.end(), is_digit));
  const std::uint64_t s = std::min(unmask_start, nd);
  const std::uint64_t e = std::min(unmask_end, nd - s);
  const std::uint64_t hidden_end = nd - e;
  // Written through a cursor into storage sized up front: one byte per
  // byte of the text, the mask in place of each hidden digit.
  const std::size_t at = out.size();
  out.resize(at + head.size() - (hidden_end - s) + (hidden_end - s) * mask.size());
  char* w = out.data() + at;
  if (mask.size() == 1) {
    // One byte out per byte in. The hidden digits are those between the
    // end of the s-th digit and the start of the e-th from the end: that
    // stretch has every digit masked, and the text around it is copied.
    const std::size_t n = head.size();
    std::size_t from = 0;
    for (std::uint64_t seen = 0; seen < s; ++from) seen += is_digit(head[from]);
    std::size_t to = n;
    for (std::uint64_t seen = 0; seen < e; --to) seen += is_digit(head[to - 1]);
    if (from > to) from = to;  // nothing hidden: every digit was kept
    std::memcpy(w, head.data(), from);
    const char m = mask[0];
    for (std::size_t i = from; i < to; ++i) w[i] = is_digit(head[i]) ? m : head[i];
    std::memcpy(w + to, head.data() + to, n - to);
    return;
  }
  std::uint64_t index = 0;
  for (char c : head) {
    if (is_digit(c)) {
      if (index >= s && index < hidden_end) {
        ++index;
        std::memcpy(w, mask.data(), mask.size());
        w += mask.size();
        continue;
      }
      ++index;
    }
    *w++ = c;
  }
}

void append_masked_whole(std::string_view head, std::uint64_t unmask_start,
                         std::uint64_t unmask_end, bool preserve_length, std::string_view mask,
                         std::string& out) {
  const std::uint64_t n = count_chars(head);
  const std::uint64_t s = std::min(unmask_start, n);
  const std::uint64_t e = std::min(unmask_end, n - s);
  const std::uint64_t hidden = n - s - e;
  const std::uint64_t masks = preserve_length ? hidden : std::min(hidden, kMaxMasks);
  const std::size_t keep_start = offset_of_char(head, s);
  const std::size_t keep_end = offset_of_last_chars(head, e);
  out.reserve(out.size() + keep_start + masks * mask.size() + (head.size() - keep_end));
  out.append(head.substr(0, keep_start));
  for (std::uint64_t k = 0; k < masks; ++k) out.append(mask);
  out.append(head.substr(keep_end));
}

// Shared by CompiledMaskRule and MaskSpec, which carry the same fields.
// Appends the masked text to `out`.
template <class Spec>
void mask_into(std::string_view text, const Spec& spec, std::string& out) {
  if (spec.redact) {
    out.append(kRedacted);
    return;
  }
  std::string_view head = text;
  std::string_view tail;
  if (spec.keepAfter) {
    const std::size_t p = text.find(*spec.keepAfter);
    if (p != std::string_view::npos) {
      head = text.substr(0, p);
      tail = text.substr(p);
    }
  }
  if (spec.scope && *spec.scope == "digits") {
    append_masked_digits(head, spec.unmaskStart, spec.unmaskEnd, spec.maskChar, out);
  } else {
    append_masked_whole(head, spec.unmaskStart, spec.unmaskEnd, spec.preserveLength,
                        spec.maskChar, out);
  }
  out.append(tail);
}

template <class Spec>
std::string mask_with(std::string_view text, const Spec& spec) {
  std::string out;
  mask_into(text, spec, out);
  return out;
}

}  // namespace

KeyClass classify_key(const WalkContext& ctx, std::string_view key) {
  for (const config::CompiledMaskRule& rule : ctx.maskingRules) {
    if (rule.pattern.is_match(key)) return KeyClass{KeyClass::Rule, &rule};
  }
  if (!ctx.config.sanitize || ctx.sensitiveFields.empty()) return KeyClass{};
  if (key_contains_sensitive_name(key, ctx.sensitiveFields)) return KeyClass{KeyClass::Sensitive};
  return KeyClass{};
}

std::string apply_mask_rule(std::string_view text, const config::CompiledMaskRule& rule) {
  return mask_with(text, rule);
}

std::string apply_mask_rule(std::string_view text, const config::MaskSpec& spec) {
  return mask_with(text, spec);
}

void mask_entry_string_to(std::string_view value, const config::CompiledMaskRule& rule, std::string& out,
                          std::string& scratch) {
  out.clear();
  if (!rule.redact && strip_ansi_to(value, scratch)) {
    mask_into(std::string_view(scratch), rule, out);
  } else {
    mask_into(value, rule, out);
  }
}

std::string mask_entry_string(std::string_view value, const config::CompiledMaskRule& rule) {
  if (rule.redact) return std::string(kRedacted);
  std::string stripped;
  if (strip_ansi_to(value, stripped)) return mask_with(std::string_view(stripped), rule);
  return mask_with(value, rule);
}

}  // namespace talvern::sanitize
