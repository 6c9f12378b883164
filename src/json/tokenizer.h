// A strict RFC 8259 pull tokenizer over a complete text. It checks the whole
// grammar as it goes (values, commas, colons, bracket matching) with an
// explicit stack, never by recursion, so any nesting depth is safe; it
// decodes string escapes (surrogate pairs joined; unpaired surrogate escapes
// and invalid UTF-8 rejected). The configuration reader and the metadata
// reader both consume it. Not thread-safe per instance; no global state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvern::json {

enum class Token : std::uint8_t {
  ObjectBegin,  // {
  ObjectEnd,    // }
  ArrayBegin,   // [
  ArrayEnd,     // ]
  Key,          // an object member's name (string())
  String,       // a string value (string())
  Number,       // a number value (number_text() and the readers below)
  True,
  False,
  Null,
  End,    // the root value is complete and only whitespace followed
  Error,  // malformed text; sticky
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text);

  Token next();

  // Decoded UTF-8 text of the last Key or String token; valid until next().
  std::string_view string() const;
  // Raw text of the last Number token (RFC 8259 number syntax, checked).
  std::string_view number_text() const;
  // Containers open around the current position.
  std::size_t depth() const;

  // After a value's first token (ObjectBegin/ArrayBegin or a scalar), consume
  // the rest of that value. False when the text is malformed there.
  bool skip_value();

 private:
  // implementation-defined state
  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::uint8_t> stack_;
  std::string scratch_;
  std::string_view str_;
  std::string_view num_;
  std::uint8_t state_ = 0;
  bool error_ = false;
};

// Number readers over number_text(). Each answers only for its own kind.
// A plain non-negative integer (no sign, fraction or exponent) that fits 64 bits.
std::optional<std::uint64_t> number_as_u64(std::string_view number_text);
// A negative integer (leading "-", no fraction or exponent) from -2^63 to -1.
std::optional<std::int64_t> number_as_negative_i64(std::string_view number_text);
// Any number as a finite double; nullopt when its magnitude is too large for
// a double (values too small for it read as zero).
std::optional<double> number_as_double(std::string_view number_text);

}  // namespace talvern::json
