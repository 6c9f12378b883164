// TEMPORARY stub so the tree links while the real implementation is written.
#include "json/tokenizer.h"
namespace talvern::json {
Tokenizer::Tokenizer(std::string_view text) : text_(text) {}
Token Tokenizer::next() { return Token::Error; }
std::string_view Tokenizer::string() const { return str_; }
std::string_view Tokenizer::number_text() const { return num_; }
std::size_t Tokenizer::depth() const { return stack_.size(); }
bool Tokenizer::skip_value() { return false; }
std::optional<std::uint64_t> number_as_u64(std::string_view) { return std::nullopt; }
std::optional<std::int64_t> number_as_negative_i64(std::string_view) { return std::nullopt; }
std::optional<double> number_as_double(std::string_view) { return std::nullopt; }
}
