// CompiledConfig: the immutable, compiled form of a configuration document,
// and the compile steps that build it. Built once in configure_native, then
// read by every serialize call from any thread. The compile steps keep no
// state; a rejection (a pattern that does not compile) is nullopt and leaves
// nothing allocated behind, and is worded only for a caller that asks. They may throw std::bad_alloc, nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config_document.h"
#include "regex/regex.h"
#include "regex/regex_set.h"

namespace talvern::config {

// Lower-cased sensitive names, duplicates collapsed, in first-seen order.
// Only ever scanned (substring test), so a flat list is the layout; a side
// index by hash keeps building a long list linear, and the names grouped by
// first byte let one pass over a key try only the names that can start at
// each position. Read-only once built, so any number of threads may scan it
// at once.
class SensitiveFieldSet {
 public:
  // Inserts `lowered` unless an equal text is already present.
  void insert(std::string lowered);
  bool empty() const { return names_.empty(); }
  std::size_t size() const { return names_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  // True when some name occurs in `lowered_key` as a contiguous byte run
  // (an empty name occurs in every key).
  bool any_contained_in(std::string_view lowered_key) const;

 private:
  std::vector<std::string> names_;
  std::unordered_multimap<std::size_t, std::size_t> index_;  // hash -> position in names_
  // Positions in names_ of the names starting with each byte value, in
  // insertion order; a name is never empty here (has_empty_ covers that).
  std::array<std::vector<std::uint32_t>, 256> by_first_byte_;
  std::size_t shortest_ = 0;  // length of the shortest non-empty name
  bool has_empty_ = false;
};

struct CompiledMaskRule {
  std::string maskChar;
  std::optional<std::string> scope;
  std::optional<std::string> keepAfter;
  std::uint64_t unmaskStart = 0;
  std::uint64_t unmaskEnd = 0;
  bool redact = false;
  bool preserveLength = false;
  regex::Regex pattern;  // inline_flag_prefix(flags) + pattern
};

// Tells configuration records apart for caches of answers derived from one:
// every record made, copied or moved into gets a number that no other
// record of the process has had, so a record built where an earlier one
// lived is not taken for it.
class ConfigIdentity {
 public:
  ConfigIdentity() : value_(next()) {}
  ConfigIdentity(const ConfigIdentity&) : value_(next()) {}
  ConfigIdentity& operator=(const ConfigIdentity&) {
    value_ = next();
    return *this;
  }
  std::uint64_t value() const { return value_; }

 private:
  static std::uint64_t next();
  std::uint64_t value_;
};

struct CompiledConfig {
  std::vector<std::string> sensitiveFields;
  std::vector<std::string> redactPatterns;
  std::vector<MaskRuleConfig> maskingRules;
  std::uint64_t maxStringLength = 0;
  std::uint32_t maxDepth = 0;
  bool sanitize = false;
  std::vector<regex::Regex> compiledRedactPatterns;
  // The redact patterns searched together; built by compile_config from
  // the same texts. A record assembled by hand may leave it empty.
  regex::RegexSet redactPatternSet;
  std::vector<CompiledMaskRule> compiledMaskingRules;
  std::string configText;
  SensitiveFieldSet sensitiveFieldSet;
  ConfigIdentity identity;
};

// "(?i)", "(?m)", "(?s)" in that order for each of i, m, s present in flags.
std::string inline_flag_prefix(std::string_view flags);
// Given `reason` (empty on entry), a rejection leaves there the pattern
// engine's message, and for compile_config also which pattern it was:
// "maskingRules[2].pattern: look-around is not supported".
std::optional<CompiledMaskRule> compile_mask_rule(const MaskRuleConfig& rule, std::string* reason = nullptr);
std::optional<CompiledConfig> compile_config(FastSerializeConfig doc, std::string_view text,
                                             std::string* reason = nullptr);

}  // namespace talvern::config
