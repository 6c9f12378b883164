// TEMPORARY stub so the tree links while the real implementation is written.
#include "sanitize/field_masking.h"
namespace talvern::sanitize {
KeyClass classify_key(const WalkContext&, std::string_view) { return {}; }
std::string apply_mask_rule(std::string_view t, const config::CompiledMaskRule&) { return std::string(t); }
}
