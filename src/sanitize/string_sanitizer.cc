// TEMPORARY stub so the tree links while the real implementation is written.
#include "sanitize/string_sanitizer.h"
namespace talvern::sanitize {
std::string strip_ansi(std::string_view t) { return std::string(t); }
std::string sanitize_string(const WalkContext&, std::string_view t) { return std::string(t); }
}
