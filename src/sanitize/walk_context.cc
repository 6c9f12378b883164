// TEMPORARY stub so the tree links while the real implementation is written.
#include "sanitize/walk_context.h"
namespace talvern::sanitize {
WalkContext WalkContext::masked(const config::CompiledConfig& c) { return WalkContext{c, c.sensitiveFieldSet, c.compiledRedactPatterns, c.compiledMaskingRules}; }
WalkContext WalkContext::raw(const config::CompiledConfig& c) { static const config::SensitiveFieldSet empty; return WalkContext{c, empty, {}, {}}; }
}
