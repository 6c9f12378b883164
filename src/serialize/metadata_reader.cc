// TEMPORARY stub so the tree links while the real implementation is written.
#include "serialize/metadata_reader.h"
namespace talvern::serialize {
std::optional<JsonValue> read_metadata_json(std::string_view) { return std::nullopt; }
}
