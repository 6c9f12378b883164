// A strict RFC 8259 pull tokenizer over a complete text. It checks the whole
// grammar as it goes (values, commas, colons, bracket matching) with an
// explicit stack, never by recursion, so any nesting depth is safe; it
// decodes string escapes (surrogate pairs joined; unpaired surrogate escapes
// and invalid UTF-8 rejected). The configuration reader and the metadata
// reader both consume it. Not thread-safe per instance; no global state.
//
// Allocation: one byte of stack per open container, and a scratch buffer
// used only for strings that contain escapes; strings without escapes are
// views into the input. Failure is the sticky Error token, never an
// exception (apart from memory exhaustion).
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

  // The next token. The ':' after a key is consumed together with the Key
  // token. After End, next() keeps answering End; after Error, Error.
  Token next();

  // Decoded UTF-8 text of the last Key or String token; valid until next().
  std::string_view string() const { return str_; }
  // Whether that text had escapes: it then lives in the tokenizer's own
  // buffer; otherwise it is a view into the input text.
  bool string_decoded() const { return decoded_; }
  // Raw text of the last Number token (RFC 8259 number syntax, checked).
  std::string_view number_text() const { return num_; }
  // Containers open around the current position.
  std::size_t depth() const { return stack_.size(); }

  // After a value's first token (ObjectBegin/ArrayBegin or a scalar), consume
  // the rest of that value. Called right after a Key token, it consumes the
  // whole member value. False when the text is malformed there.
  bool skip_value();

  // Byte offset just past the last token read (or where an error was found).
  std::size_t offset() const { return pos_; }

 private:
  enum State : std::uint8_t { kValue, kArrayFirst, kObjectFirst, kObjectKey, kAfterValue, kDone };
  static constexpr std::uint8_t kArray = 0;
  static constexpr std::uint8_t kObject = 1;

  Token fail();
  Token read_value();
  bool read_string();
  bool read_string_slow(std::size_t start, std::size_t i);
  void skip_whitespace();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::uint8_t> stack_;  // kArray / kObject per open container
  std::string scratch_;
  std::string_view str_;
  std::string_view num_;
  State state_ = kValue;
  Token last_ = Token::End;
  bool error_ = false;
  bool decoded_ = false;
};

// Number readers over number_text(). Each answers only for its own kind, and
// only for text that is an RFC 8259 number as a whole.
// A plain non-negative integer (no sign, fraction or exponent) that fits 64 bits.
std::optional<std::uint64_t> number_as_u64(std::string_view number_text);
// A negative integer (leading "-", no fraction or exponent) from -2^63 to -1.
// "-0" is not one: it reads as the double -0.0.
std::optional<std::int64_t> number_as_negative_i64(std::string_view number_text);
// Any number as a finite double; nullopt when its magnitude is too large for
// a double (values too small for it read as zero with their sign).
std::optional<double> number_as_double(std::string_view number_text);

}  // namespace talvern::json
