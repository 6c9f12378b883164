// TEMPORARY stub so the tree links while the real implementation is written.
#include "config/config_store.h"
namespace talvern::config {
bool configure_native(std::string) { return false; }
const CompiledConfig& current_config() { static const CompiledConfig fallback; return fallback; }
}
