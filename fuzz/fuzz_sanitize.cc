// Fuzz target: the sanitizing pipeline on arbitrary valid UTF-8. The first
// six bytes choose a mask spec; the rest (valid UTF-8 only) is a key, a
// newline and a value. Each step is held against a plain model written from
// its rule, on top of the basic promises (valid UTF-8 out, limits kept):
// - the hand-written escape matcher against the compiled escape pattern;
// - sanitize_string against strip, cap and replace_all spelled out, for the
//   masked and the raw context, and sanitize_string_to against both;
// - classify_key against the rules tried in order and the lower-cased
//   substring test;
// - apply_mask_rule, by spec and by compiled rule, against a
//   character-by-character model of the masking rule.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/compiled_config.h"
#include "regex/regex.h"
#include "sanitize/field_masking.h"
#include "sanitize/string_sanitizer.h"
#include "sanitize/walk_context.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

using namespace talvern;

namespace {

// Built once on the first call and kept for the whole run, so contexts and rule pointers taken
// from it stay usable across inputs. A document that does not compile aborts at once.
const config::CompiledConfig& fixture() {
  static const config::CompiledConfig cfg = [] {
    config::FastSerializeConfig doc;
    // The non-ASCII names exercise case mapping that is not byte for byte: a capital sigma has a
    // different lower case at the end of a word, and İ lower-cases to two code points.
    doc.sensitiveFields = {"password", "ΟΔΟΣ", "straße", "İd"};
    // Order matters, because each pattern runs on the previous one's output. x* also matches the
    // empty string, and the last pattern matches the word inside a [REDACTED] marker that an
    // earlier one inserted.
    doc.redactPatterns = {"[a-z]+@[a-z]+\\.com", "x*", "\\d{4}", "(?i)redacted"};
    config::MaskRuleConfig digits{"card", "i", config::MaskSpec{}};
    digits.spec.scope = "digits";
    digits.spec.unmaskEnd = 4;
    config::MaskRuleConfig keep{"^id", "", config::MaskSpec{}};
    keep.spec.keepAfter = "/";
    keep.spec.unmaskStart = 1;
    keep.spec.maskChar = "#*";
    config::MaskRuleConfig bare{"\\btok\\b", "", config::MaskSpec::all_zero()};
    doc.maskingRules = {digits, keep, bare};
    doc.maxStringLength = 40;
    auto c = config::compile_config(std::move(doc), "fuzz");
    if (!c) abort();
    return std::move(*c);
  }();
  return cfg;
}

const regex::Regex& ansi() {
  static const regex::Regex re = [] {
    auto r = regex::Regex::compile(sanitize::kAnsiEscapePattern);
    if (!r) abort();
    return std::move(r.value());
  }();
  return re;
}

// replace_all returns false when nothing matched and then leaves the output alone, so the input
// itself is the answer in that case.
std::string replace(const regex::Regex& re, std::string_view text, std::string_view with) {
  std::string out;
  return re.replace_all(text, with, out) ? out : std::string(text);
}

// The cap comes before redaction, so markers can make the result longer than maxStringLength, and
// a match cut in half by the cap is no longer seen.
std::string model_sanitize(const sanitize::WalkContext& ctx, std::string_view text) {
  std::string t = replace(ansi(), text, "");
  const std::uint64_t max = ctx.config.maxStringLength;
  if (t.size() > max) {
    // The dots count towards the limit: with a maximum of 40, a longer text keeps at most 37
    // bytes. If byte 37 continues a character that began at 36, the cut moves back to 36 so that
    // no character is split.
    std::size_t cut = max >= 3 ? max - 3 : 0;
    while (cut > 0 && utf8::is_continuation(static_cast<unsigned char>(t[cut]))) --cut;
    t = t.substr(0, cut) + "...";
  }
  if (ctx.config.sanitize)
    for (const auto& re : ctx.redactPatterns) t = replace(re, t, "[REDACTED]");
  return t;
}

// The first matching masking rule wins over any sensitive name and applies even when
// config.sanitize is off. Only the key is lower-cased here, so the test relies on names() giving
// lower-case forms.
sanitize::KeyClass model_classify(const sanitize::WalkContext& ctx, std::string_view key) {
  for (const auto& rule : ctx.maskingRules)
    if (rule.pattern.is_match(key)) return {sanitize::KeyClass::Rule, &rule};
  if (!ctx.config.sanitize) return {};
  const std::string lower = unicode::to_lowercase(key);
  for (const auto& name : ctx.sensitiveFields.names())
    if (lower.find(name) != std::string::npos) return {sanitize::KeyClass::Sensitive, nullptr};
  return {};
}

// The pieces are views into the argument, which must outlive them.
std::vector<std::string_view> chars(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i + 1;
    while (j < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[j]))) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string model_mask(std::string_view text, const config::MaskSpec& spec) {
  if (spec.redact) return "[REDACTED]";
  std::string_view head = text, tail;
  // The tail starts at the first separator and includes it: id/42 with "/" masks only id. An empty
  // separator is found at position 0, so the whole text becomes tail and nothing is masked.
  if (spec.keepAfter) {
    const std::size_t p = text.find(*spec.keepAfter);
    if (p != std::string_view::npos) {
      head = text.substr(0, p);
      tail = text.substr(p);
    }
  }
  const auto cs = chars(head);
  std::string out;
  // The comparison is exact, so "Digits" or "digits " falls through to the masking of all
  // characters.
  if (spec.scope && *spec.scope == "digits") {
    std::vector<std::size_t> d;
    for (std::size_t i = 0; i < cs.size(); ++i)
      if (cs[i].size() == 1 && cs[i][0] >= '0' && cs[i][0] <= '9') d.push_back(i);
    const std::uint64_t nd = d.size();
    const std::uint64_t s = std::min(spec.unmaskStart, nd);
    // Clamping to what the start left over keeps nd - e from going below s, even for huge counts.
    // With five digits, start 3 and end 4, e becomes 2 and nothing is hidden.
    const std::uint64_t e = std::min(spec.unmaskEnd, nd - s);
    std::vector<bool> hidden(cs.size(), false);
    // k counts digits while hidden is indexed by character, and d maps one to the other. For
    // 12-3456 with end 4 and mask *, digits 0 and 1 are hidden, giving **-3456.
    for (std::uint64_t k = s; k < nd - e; ++k) hidden[d[k]] = true;
    for (std::size_t i = 0; i < cs.size(); ++i) out += hidden[i] ? std::string_view(spec.maskChar) : cs[i];
  } else {
    const std::uint64_t n = cs.size();
    const std::uint64_t s = std::min(spec.unmaskStart, n);
    const std::uint64_t e = std::min(spec.unmaskEnd, n - s);
    const std::uint64_t hidden = n - s - e;
    // Without preserveLength at most eight masks are written: 20 characters with start 2 and end 2
    // hide 16 but come out as 12.
    const std::uint64_t k = spec.preserveLength ? hidden : std::min<std::uint64_t>(hidden, 8);
    for (std::uint64_t i = 0; i < s; ++i) out += cs[i];
    for (std::uint64_t i = 0; i < k; ++i) out += spec.maskChar;
    for (std::uint64_t i = n - e; i < n; ++i) out += cs[i];
  }
  out += tail;
  return out;
}

// The two top byte values give counts where adding start and end would wrap around; the others
// give 0 to 11.
std::uint64_t count_param(std::uint8_t b) {
  if (b == 0xFF) return UINT64_MAX;
  if (b == 0xFE) return UINT64_MAX - 1;
  return b % 12;
}

// Reads exactly six bytes, so the caller must check the size first.
config::MaskSpec spec_from(const std::uint8_t* p) {
  static constexpr const char* keep[] = {nullptr, "", "/", ":", "é", "ab", "12"};
  static constexpr const char* mask[] = {"*", "", "#*", "€", "😀"};
  static constexpr const char* scope[] = {nullptr, "digits", "Digits", "", "digits "};
  config::MaskSpec s;
  s.unmaskStart = count_param(p[0]);
  s.unmaskEnd = count_param(p[1]);
  s.redact = (p[2] & 0x0F) == 0;
  s.preserveLength = (p[2] & 0x10) != 0;
  // A null entry leaves the optional unset, which is a different case from an empty string.
  if (const char* sc = scope[p[3] % std::size(scope)]) s.scope = sc;
  if (const char* k = keep[p[4] % std::size(keep)]) s.keepAfter = k;
  s.maskChar = mask[p[5] % std::size(mask)];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const config::MaskSpec spec = spec_from(data);
  const std::string_view in(reinterpret_cast<const char*>(data) + 6, size - 6);
  if (!utf8::is_valid(in)) return 0;
  const auto& cfg = fixture();
  const auto masked = sanitize::WalkContext::masked(cfg);
  const auto raw = sanitize::WalkContext::raw(cfg);

  const std::size_t split = in.find('\n');
  // Without a newline, split is npos and the whole input serves as both key and value.
  const std::string_view key = in.substr(0, split);
  const std::string_view value = split == std::string_view::npos ? in : in.substr(split + 1);

  // The escape matcher and the compiled escape pattern find the same spans.
  for (std::size_t from = 0; from <= value.size(); ++from) {
    const auto m = sanitize::find_ansi_escape(value, from);
    if (m != ansi().find_at(value, from)) abort();
    if (!m) break;
    from = m->start;  // the next search starts one byte after this match began
  }
  const std::string stripped = sanitize::strip_ansi(value);
  if (!utf8::is_valid(stripped) || stripped != replace(ansi(), value, "")) abort();

  for (const auto* ctx : {&masked, &raw}) {
    const std::string s = sanitize::sanitize_string(*ctx, value);
    if (!utf8::is_valid(s) || s != model_sanitize(*ctx, value)) abort();
    std::string to = "untouched";
    // A false return promises two things: the output was not touched, and the value already equals
    // its sanitized form.
    if (sanitize::sanitize_string_to(*ctx, value, to) ? to != s : (to != "untouched" || s != value)) abort();

    const auto cls = sanitize::classify_key(*ctx, key);
    const auto want = model_classify(*ctx, key);
    // Rules are compared by address, so picking a later rule that also matches the key counts as a
    // mismatch.
    if (cls.kind != want.kind || (cls.kind == sanitize::KeyClass::Rule && cls.rule != want.rule)) abort();
    if (cls.kind == sanitize::KeyClass::Rule) {
      // mask_entry_string gets the value with its escapes still in it, and must give what masking
      // the stripped text gives, with no length cap.
      if (sanitize::mask_entry_string(value, *cls.rule) != sanitize::apply_mask_rule(stripped, *cls.rule)) abort();
    }
  }

  // Masking by the spec chosen from the input, directly and compiled.
  const std::string want = model_mask(stripped, spec);
  if (!utf8::is_valid(want)) abort();
  if (sanitize::apply_mask_rule(stripped, spec) != want) abort();
  // The pattern only has to compile; no key is matched against it here.
  auto rule = config::compile_mask_rule(config::MaskRuleConfig{"k", "", spec});
  if (!rule) abort();
  if (sanitize::apply_mask_rule(stripped, *rule) != want) abort();
  return 0;
}
