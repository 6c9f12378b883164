// TEMPORARY stub so the tree links while the real implementation is written.
#include "config/config_document.h"
namespace talvern::config {
std::optional<FastSerializeConfig> read_config_document(std::string_view) { return std::nullopt; }
}
