// TEMPORARY stub so the tree links while the real implementation is written.
#include "serialize/js_value_walker.h"
#include "serialize/record.h"
namespace talvern::serialize {
JsonValue metadata_to_json(napi_env, napi_value, const sanitize::WalkContext&) { return JsonValue::null(); }
std::string fast_serialize(napi_env, std::string l, std::string m, double t, std::string s, napi_value) { return assemble_record(std::move(l), std::move(m), std::move(s), JsonValue::null(), t); }
}
