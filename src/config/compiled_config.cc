// Compiling a read configuration document: the redact patterns, the masking
// rules with their flag prefixes, and the lower-cased sensitive-field set.
#include "config/compiled_config.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "unicode/unicode.h"

namespace talvern::config {

// The hash only narrows the search. Texts with equal hashes are still compared in full, so a
// collision never drops a distinct name.
void SensitiveFieldSet::insert(std::string lowered) {
  const std::size_t hash = std::hash<std::string_view>{}(lowered);
  auto [first, last] = index_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (names_[it->second] == lowered) return;
  }
  if (lowered.empty()) {
    has_empty_ = true;
  } else {
    // Runs before the push_back below, so names_.size() is the position this name is about to
    // take. The cast to unsigned char keeps bytes from 0x80 up from becoming negative indexes
    // where char is signed.
    by_first_byte_[static_cast<unsigned char>(lowered[0])].push_back(
        static_cast<std::uint32_t>(names_.size()));
    // Zero means no non-empty name has been stored yet, so the first one always sets the length.
    if (shortest_ == 0 || lowered.size() < shortest_) shortest_ = lowered.size();
  }
  names_.push_back(std::move(lowered));
  index_.emplace(hash, names_.size() - 1);
}

bool SensitiveFieldSet::any_contained_in(std::string_view lowered_key) const {
  if (has_empty_) return true;
  // With shortest_ at 0 the loop below would also run for i == n and read past the key, so a set
  // without names must leave here.
  if (shortest_ == 0 || lowered_key.size() < shortest_) return false;
  const char* const key = lowered_key.data();
  const std::size_t n = lowered_key.size();
  // Stops where even the shortest name no longer fits: with an 8-byte key and shortest_ 5, i runs
  // from 0 to 3.
  for (std::size_t i = 0; i + shortest_ <= n; ++i) {
    const auto& candidates = by_first_byte_[static_cast<unsigned char>(key[i])];
    for (const std::uint32_t c : candidates) {
      const std::string& name = names_[c];
      // The size test comes first because a longer candidate would make memcmp read beyond the
      // key.
      if (name.size() <= n - i && std::memcmp(key + i, name.data(), name.size()) == 0) return true;
    }
  }
  return false;
}

// Flags "si" give "(?i)(?s)"; letters other than i, m and s add nothing.
std::string inline_flag_prefix(std::string_view flags) {
  std::string prefix;
  // Fixed order i, m, s whatever the order in `flags`; repeats count once.
  if (flags.find('i') != std::string_view::npos) prefix += "(?i)";
  if (flags.find('m') != std::string_view::npos) prefix += "(?m)";
  if (flags.find('s') != std::string_view::npos) prefix += "(?s)";
  return prefix;
}

std::optional<CompiledMaskRule> compile_mask_rule(const MaskRuleConfig& rule, std::string* reason) {
  std::string source = inline_flag_prefix(rule.flags);
  source += rule.pattern;
  auto compiled = regex::Regex::compile(source);
  if (!compiled) {
    if (reason) *reason = compiled.error().message;
    return std::nullopt;
  }
  const MaskSpec& spec = rule.spec;
  // The spec's strings are copied, not moved, because compile_config still hands the source rules
  // to the finished record.
  return CompiledMaskRule{
      .maskChar = spec.maskChar,
      .scope = spec.scope,
      .keepAfter = spec.keepAfter,
      .unmaskStart = spec.unmaskStart,
      .unmaskEnd = spec.unmaskEnd,
      .redact = spec.redact,
      .preserveLength = spec.preserveLength,
      .pattern = std::move(compiled).value(),
  };
}

std::uint64_t ConfigIdentity::next() {
  // Starts at 1: 0 is free to mean "no record" to whoever keeps one.
  static std::atomic<std::uint64_t> counter{0};
  // fetch_add answers the value before the addition, hence the + 1. Relaxed order is enough: the
  // numbers need only be distinct, and they order no other memory.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::optional<CompiledConfig> compile_config(FastSerializeConfig doc, std::string_view text,
                                             std::string* reason) {
  CompiledConfig out;

  // Redact patterns are compiled exactly as written: no prefix, no flags.
  out.compiledRedactPatterns.reserve(doc.redactPatterns.size());
  // The count compiled so far doubles as the index of the failing pattern: after two successes, a
  // rejection names redactPatterns[2].
  for (const std::string& pattern : doc.redactPatterns) {
    auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
      if (reason) {
        *reason = "redactPatterns[" + std::to_string(out.compiledRedactPatterns.size()) + "]: " +
                  compiled.error().message;
      }
      return std::nullopt;
    }
    out.compiledRedactPatterns.push_back(std::move(compiled).value());
  }
  out.redactPatternSet = regex::RegexSet::build(doc.redactPatterns);

  out.compiledMaskingRules.reserve(doc.maskingRules.size());
  for (const MaskRuleConfig& rule : doc.maskingRules) {
    std::string why;
    // `why` collects the bare engine message so that the rule's index can be put in front of it.
    auto compiled = compile_mask_rule(rule, reason ? &why : nullptr);
    if (!compiled) {
      if (reason) *reason = "maskingRules[" + std::to_string(out.compiledMaskingRules.size()) + "].pattern: " + why;
      return std::nullopt;
    }
    out.compiledMaskingRules.push_back(std::move(*compiled));
  }

  // Keys are lower-cased with the same full Unicode mapping when classified,
  // so a plain substring test matches regardless of case.
  for (const std::string& name : doc.sensitiveFields) {
    // Names that differ only in case become one entry here, while doc.sensitiveFields keeps the
    // original spellings.
    out.sensitiveFieldSet.insert(unicode::to_lowercase(name));
  }

  // configure_native later compares this text with the one a repeated call brings.
  out.configText.assign(text);
  // The lists are moved only now, since every step above still reads them from doc.
  out.sensitiveFields = std::move(doc.sensitiveFields);
  out.redactPatterns = std::move(doc.redactPatterns);
  out.maskingRules = std::move(doc.maskingRules);
  out.maxStringLength = doc.maxStringLength;
  out.maxDepth = doc.maxDepth;
  out.sanitize = doc.sanitize;
  return out;
}

}  // namespace talvern::config
