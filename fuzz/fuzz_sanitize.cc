// Fuzz target: the sanitizing pipeline on arbitrary valid UTF-8. The input
// is split into a key, a value and rule parameters; every step must answer
// with valid UTF-8 and respect its limits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/compiled_config.h"
#include "sanitize/field_masking.h"
#include "sanitize/string_sanitizer.h"
#include "unicode/utf8.h"

using namespace talvern;

namespace {

const config::CompiledConfig& fixture() {
  static const config::CompiledConfig cfg = [] {
    config::FastSerializeConfig doc;
    doc.sensitiveFields = {"password", "ΟΔΟΣ", ""};
    doc.redactPatterns = {"[a-z]+@[a-z]+\\.com", "x*", "\\d{4}"};
    config::MaskRuleConfig digits{"card", "i", config::MaskSpec{}};
    digits.spec.scope = "digits";
    digits.spec.unmaskEnd = 4;
    config::MaskRuleConfig keep{"^id", "", config::MaskSpec{}};
    keep.spec.keepAfter = "/";
    keep.spec.unmaskStart = 1;
    keep.spec.maskChar = "#*";
    doc.maskingRules = {digits, keep};
    doc.maxStringLength = 40;
    auto c = config::compile_config(std::move(doc), "fuzz");
    if (!c) abort();
    return std::move(*c);
  }();
  return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!utf8::is_valid(in)) return 0;
  const auto& cfg = fixture();
  const auto masked = sanitize::WalkContext::masked(cfg);
  const auto raw = sanitize::WalkContext::raw(cfg);

  const std::size_t split = in.find('\n');
  const std::string_view key = in.substr(0, split);
  const std::string_view value = split == std::string_view::npos ? in : in.substr(split + 1);

  const std::string stripped = sanitize::strip_ansi(value);
  if (!utf8::is_valid(stripped) || stripped.size() > value.size()) abort();
  for (const auto* ctx : {&masked, &raw}) {
    const std::string s = sanitize::sanitize_string(*ctx, value);
    if (!utf8::is_valid(s)) abort();
    if (ctx == &raw && s.size() > cfg.maxStringLength && s.size() > 3) abort();
    const auto cls = sanitize::classify_key(*ctx, key);
    if (cls.kind == sanitize::KeyClass::Rule) {
      const std::string m = sanitize::apply_mask_rule(stripped, *cls.rule);
      if (!utf8::is_valid(m)) abort();
    }
  }
  for (const auto& rule : cfg.compiledMaskingRules) {
    if (!utf8::is_valid(sanitize::apply_mask_rule(stripped, rule))) abort();
  }
  return 0;
}
