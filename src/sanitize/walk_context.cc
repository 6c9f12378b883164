// The two WalkContext forms: masked (everything from the configuration) and
// raw (same limits, no sensitive names, patterns or rules).
#include "sanitize/walk_context.h"

namespace talvern::sanitize {

WalkContext WalkContext::masked(const config::CompiledConfig& config) {
  const bool set_built = !config.compiledRedactPatterns.empty() &&
                         config.redactPatternSet.size() == config.compiledRedactPatterns.size();
  return WalkContext{config, config.sensitiveFieldSet, config.compiledRedactPatterns,
                     config.compiledMaskingRules, set_built ? &config.redactPatternSet : nullptr};
}

WalkContext WalkContext::raw(const config::CompiledConfig& config) {
  // Built once, on first use, and deliberately never destroyed: contexts
  // may still refer to it from other threads while the process exits.
  static const config::SensitiveFieldSet* const empty = new config::SensitiveFieldSet();
  return WalkContext{config, *empty, {}, {}, nullptr};
}

}  // namespace talvern::sanitize
