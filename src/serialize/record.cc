// TEMPORARY stub so the tree links while the real implementation is written.
#include "serialize/record.h"
namespace talvern::serialize {
std::optional<std::string> timestamp_text(double) { return std::nullopt; }
std::string assemble_record(std::string, std::string, std::string, JsonValue, double) { return "{}"; }
}
