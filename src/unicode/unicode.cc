// TEMPORARY stub so the tree links while the real implementation is written.
#include "unicode/unicode.h"
namespace talvern::unicode {
Result<Ranges, PropertyError> resolve_property(std::string_view) { return make_err(PropertyError::PropertyNotFound); }
Result<Ranges, PropertyError> resolve_property_value(std::string_view, std::string_view) { return make_err(PropertyError::PropertyNotFound); }
const Ranges& perl_digit() { static const Ranges r{{'0', '9'}}; return r; }
const Ranges& perl_space() { static const Ranges r{{9, 13}, {' ', ' '}}; return r; }
const Ranges& perl_word() { static const Ranges r{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}; return r; }
bool is_word_char(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z'); }
bool is_white_space(char32_t c) { return c == ' ' || (c >= 9 && c <= 13); }
void add_simple_case_fold_closure(Range r, std::vector<Range>& out) { out.push_back(r); }
void append_lowercase(std::string_view t, std::string& out) { for (char c : t) out.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c); }
std::string to_lowercase(std::string_view t) { std::string s; append_lowercase(t, s); return s; }
}
