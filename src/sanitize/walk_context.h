// WalkContext: what the sanitizers read during one serialize call. The masked
// form takes the sensitive names, redact patterns and masking rules from the
// configuration; the raw form (second line of the dual output) keeps the same
// limits with none of the three. Cheap to build, read-only, per call.
#pragma once

#include <span>

#include "config/compiled_config.h"

namespace talvern::sanitize {

struct WalkContext {
  const config::CompiledConfig& config;
  const config::SensitiveFieldSet& sensitiveFields;
  std::span<const regex::Regex> redactPatterns;
  std::span<const config::CompiledMaskRule> maskingRules;
  // redactPatterns searched together, when the configuration has them so.
  const regex::RegexSet* redactPatternSet = nullptr;

  static WalkContext masked(const config::CompiledConfig& config);
  // Uses one empty sensitive-field set shared by the whole process.
  static WalkContext raw(const config::CompiledConfig& config);
};

}  // namespace talvern::sanitize
