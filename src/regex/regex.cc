// TEMPORARY stub so the tree links while the real implementation is written.
#include "regex/regex.h"
namespace talvern::regex {
struct Program {};
Regex::Regex(std::unique_ptr<const Program> p) : program_(std::move(p)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;
Result<Regex, Error> Regex::compile(std::string_view) { return make_err(Error{ErrorKind::Syntax, 0, "not implemented"}); }
bool Regex::is_match(std::string_view) const { return false; }
std::optional<Span> Regex::find_at(std::string_view, std::size_t) const { return std::nullopt; }
bool Regex::replace_all(std::string_view, std::string_view, std::string&) const { return false; }
}
