// TEMPORARY stub so the tree links while the real implementation is written.
#include "serialize/json_text_path.h"
#include "serialize/record.h"
namespace talvern::serialize {
std::string fast_serialize_from_json(std::string l, std::string m, double t, std::string s, std::string) { return assemble_record(std::move(l), std::move(m), std::move(s), JsonValue::null(), t); }
DualLines fast_serialize_from_json_dual(std::string l, std::string m, double t, std::string s, std::string j) { auto a = fast_serialize_from_json(l, m, t, s, j); return {a, a}; }
JsonValue limit_json_value(JsonValue v, std::size_t, std::size_t) { return v; }
JsonValue sanitize_json_value(const JsonValue&, const sanitize::WalkContext&, std::uint32_t) { return JsonValue::null(); }
}
