// TEMPORARY stub so the tree links while the real implementation is written.
#include "serialize/json_writer.h"
namespace talvern::serialize {
void write_json(const JsonValue&, std::string& out) { out += "null"; }
void write_json_string(std::string_view t, std::string& out) { out += '"'; out += t; out += '"'; }
void write_json_double(double, std::string& out) { out += "0.0"; }
}
