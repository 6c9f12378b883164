// TEMPORARY stub so the tree links while the real implementation is written.
#include "config/compiled_config.h"
namespace talvern::config {
void SensitiveFieldSet::insert(std::string lowered) { names_.push_back(std::move(lowered)); }
bool SensitiveFieldSet::any_contained_in(std::string_view) const { return false; }
std::string inline_flag_prefix(std::string_view) { return {}; }
std::optional<CompiledMaskRule> compile_mask_rule(const MaskRuleConfig&) { return std::nullopt; }
std::optional<CompiledConfig> compile_config(FastSerializeConfig, std::string_view) { return std::nullopt; }
}
