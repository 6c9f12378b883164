// The strict JSON tokenizer: a state machine over the grammar with an
// explicit container stack, string decoding with a no-escape fast path, and
// the three number readers.
#include "json/tokenizer.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode/utf8.h"

namespace talvern::json {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// End of the RFC 8259 number starting at s[i], or npos when the text there
// is not one. Only the number's own syntax is checked; what may follow it is
// the grammar's business.
std::size_t scan_number(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return npos;
  if (s[i] == '0') {
    ++i;
  } else if (is_digit(s[i])) {
    while (i < n && is_digit(s[i])) ++i;
  } else {
    return npos;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !is_digit(s[i])) return npos;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !is_digit(s[i])) return npos;
    while (i < n && is_digit(s[i])) ++i;
  }
  return i;
}

bool is_number(std::string_view s) { return !s.empty() && scan_number(s, 0) == s.size(); }

// The high bit of each of the eight bytes (read little-endian) that needs a
// closer look inside a string: a quote, a backslash, a control character or
// a byte of a multi-byte sequence. The has-less/has-zero byte tricks can
// flag a byte wrongly only above a byte rightly flagged (through a borrow),
// so the lowest flag is exact and the mask is zero exactly when the word is
// plain.
std::uint64_t special8(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t slash = w ^ (ones * '\\');
  return (w & high) | ((w - ones * 0x20) & ~w & high) | ((quote - ones) & ~quote & high) |
         ((slash - ones) & ~slash & high);
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at p (bit k for p[k]) that needs a closer
// look, as special8 decides it. The signed compare below 0x20 also catches
// every byte from 0x80 up, which reads as negative.
unsigned special16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), low)));
}
#endif

// Loads eight bytes so that the first in memory is the lowest.
std::uint64_t load_le(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[i..i+4), or -1.
long read_hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(s[i + k]);
    if (h < 0) return -1;
    v = (v << 4) | h;
  }
  return v;
}

// The first byte from i on that needs a closer look inside a string, or a
// position within the last eight bytes from which to go on byte by byte.
[[gnu::always_inline]] inline std::size_t skip_plain(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const unsigned special = special16(p + i);
    if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    const std::uint64_t special = special8(load_le(p + i));
    if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
    i += 8;
  }
  return i;
}

// Digits only, no leading zero (other than "0" itself), value below 2^64.
std::optional<std::uint64_t> parse_magnitude(std::string_view digits) {
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

Tokenizer::Tokenizer(std::string_view text) : text_(text) {}

Tokenizer::Tokenizer(std::string_view text, std::string& scratch) : text_(text), outside_scratch_(&scratch) {}

std::size_t Tokenizer::number_end(std::string_view s, std::size_t i) { return scan_number(s, i); }



Token Tokenizer::fail() {
  error_ = true;
  last_ = Token::Error;
  return Token::Error;
}


Token Tokenizer::next() {
  if (error_) return Token::Error;
  skip_whitespace();
  const std::size_t n = text_.size();
  for (;;) {
    switch (state_) {
      case kDone:
        return last_ = Token::End;

      case kAfterValue: {
        if (stack_.empty()) {
          if (pos_ != n) return fail();
          state_ = kDone;
          return last_ = Token::End;
        }
        if (pos_ >= n) return fail();
        const char c = text_[pos_];
        const bool in_object = stack_.back() == kObject;
        if (c == ',') {
          ++pos_;
          skip_whitespace();
          state_ = in_object ? kObjectKey : kValue;
          continue;
        }
        if (c == (in_object ? '}' : ']')) {
          ++pos_;
          stack_.pop_back();
          return last_ = in_object ? Token::ObjectEnd : Token::ArrayEnd;
        }
        return fail();
      }

      case kObjectFirst:
        if (pos_ < n && text_[pos_] == '}') {
          ++pos_;
          stack_.pop_back();
          state_ = kAfterValue;
          return last_ = Token::ObjectEnd;
        }
        [[fallthrough]];
      case kObjectKey:
        if (pos_ >= n || text_[pos_] != '"') return fail();
        ++pos_;
        if (!read_string()) return fail();
        skip_whitespace();
        if (pos_ >= n || text_[pos_] != ':') return fail();
        ++pos_;
        state_ = kValue;
        return last_ = Token::Key;

      case kArrayFirst:
        if (pos_ < n && text_[pos_] == ']') {
          ++pos_;
          stack_.pop_back();
          state_ = kAfterValue;
          return last_ = Token::ArrayEnd;
        }
        [[fallthrough]];
      case kValue:
        return last_ = read_value();
    }
  }
}

Token Tokenizer::read_value() {
  const std::size_t n = text_.size();
  if (pos_ >= n) return fail();
  const char c = text_[pos_];
  auto literal = [&](std::string_view word, Token t) {
    if (text_.compare(pos_, word.size(), word) != 0) return fail();
    pos_ += word.size();
    state_ = kAfterValue;
    return t;
  };
  switch (c) {
    case '{':
      ++pos_;
      stack_.push_back(kObject);
      state_ = kObjectFirst;
      return Token::ObjectBegin;
    case '[':
      ++pos_;
      stack_.push_back(kArray);
      state_ = kArrayFirst;
      return Token::ArrayBegin;
    case '"':
      ++pos_;
      if (!read_string()) return fail();
      state_ = kAfterValue;
      return Token::String;
    case 't':
      return literal("true", Token::True);
    case 'f':
      return literal("false", Token::False);
    case 'n':
      return literal("null", Token::Null);
    default: {
      const std::size_t end = scan_number(text_, pos_);
      if (end == npos) return fail();
      num_ = text_.substr(pos_, end - pos_);
      pos_ = end;
      state_ = kAfterValue;
      return Token::Number;
    }
  }
}

// pos_ is just past the opening quote. On success str_ holds the decoded
// text and pos_ is just past the closing quote.
bool Tokenizer::read_string() {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  std::size_t i = pos_;
  bool ascii = true;
  for (;;) {
    i = skip_plain(p, i, n);
    if (i >= n) return false;
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      str_ = text_.substr(start, i - start);
      decoded_ = false;
      ascii_ = ascii;
      needs_escape_ = false;
      pos_ = i + 1;
      return true;
    }
    if (c == '\\') return read_string_slow(start, i, ascii);
    if (c < 0x20) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    char32_t cp;
    const std::size_t len = utf8::decode(text_, i, cp);
    if (len == 0) return false;
    i += len;
  }
}

// The string has an escape at text_[i]: decode into the scratch buffer from
// here on. `ascii`: whether the text before i is all ASCII.
bool Tokenizer::read_string_slow(std::size_t start, std::size_t i, bool ascii) {
  const std::size_t n = text_.size();
  std::string& scratch = outside_scratch_ != nullptr ? *outside_scratch_ : scratch_;
  scratch.assign(text_.data() + start, i - start);
  // Raw bytes never need an escape (quotes, backslashes and control
  // characters stop the runs), so only what an escape gives can.
  bool needs_escape = false;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      str_ = scratch;
      decoded_ = true;
      ascii_ = ascii;
      needs_escape_ = needs_escape;
      pos_ = i + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      // Copy the run up to the next quote, escape or suspicious byte.
      std::size_t j = i;
      while ((j = skip_plain(text_.data(), j, n)) < n) {
        const auto d = static_cast<unsigned char>(text_[j]);
        if (d == '"' || d == '\\' || d < 0x20) break;
        if (d < 0x80) {
          ++j;
          continue;
        }
        ascii = false;
        char32_t cp;
        const std::size_t len = utf8::decode(text_, j, cp);
        if (len == 0) return false;
        j += len;
      }
      scratch.append(text_.data() + i, j - i);
      i = j;
      continue;
    }
    if (i + 1 >= n) return false;
    const char e = text_[i + 1];
    i += 2;
    switch (e) {
      case '"': scratch.push_back('"'); needs_escape = true; break;
      case '\\': scratch.push_back('\\'); needs_escape = true; break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); needs_escape = true; break;
      case 'f': scratch.push_back('\f'); needs_escape = true; break;
      case 'n': scratch.push_back('\n'); needs_escape = true; break;
      case 'r': scratch.push_back('\r'); needs_escape = true; break;
      case 't': scratch.push_back('\t'); needs_escape = true; break;
      case 'u': {
        const long hi = read_hex4(text_, i);
        if (hi < 0) return false;
        i += 4;
        char32_t cp = static_cast<char32_t>(hi);
        if (hi >= 0xDC00 && hi <= 0xDFFF) return false;  // lone low surrogate
        if (hi >= 0xD800 && hi <= 0xDBFF) {
          // A high surrogate must be followed at once by an escaped low one.
          if (i + 2 > n || text_[i] != '\\' || text_[i + 1] != 'u') return false;
          const long lo = read_hex4(text_, i + 2);
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          i += 6;
          cp = 0x10000 + ((static_cast<char32_t>(hi) - 0xD800) << 10) +
               (static_cast<char32_t>(lo) - 0xDC00);
        }
        if (cp < 0x20 || cp == '"' || cp == '\\') needs_escape = true;
        if (cp >= 0x80) ascii = false;
        utf8::encode(cp, scratch);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool Tokenizer::skip_value() {
  if (error_) return false;
  if (last_ == Token::Key) {
    if (next() == Token::Error) return false;
  }
  if (last_ != Token::ObjectBegin && last_ != Token::ArrayBegin) return true;
  const std::size_t target = stack_.size() - 1;
  for (;;) {
    const Token t = next();
    if (t == Token::Error) return false;
    if ((t == Token::ObjectEnd || t == Token::ArrayEnd) && stack_.size() == target) return true;
  }
}

std::optional<std::uint64_t> number_as_u64(std::string_view text) {
  if (text.empty() || !is_digit(text[0])) return std::nullopt;
  return parse_magnitude(text);
}

std::optional<std::int64_t> number_as_negative_i64(std::string_view text) {
  if (text.size() < 2 || text[0] != '-') return std::nullopt;
  const auto magnitude = parse_magnitude(text.substr(1));
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (!magnitude || *magnitude == 0 || *magnitude > limit) return std::nullopt;
  // -(m - 1) - 1 stays in range for m == 2^63.
  return -static_cast<std::int64_t>(*magnitude - 1) - 1;
}

std::optional<double> number_as_double(std::string_view text) {
  if (!is_number(text)) return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc() && v - v == 0) return v;  // finite
  if (ec != std::errc::result_out_of_range && ec != std::errc()) return std::nullopt;
  // Out of range: too large, or too small. The decimal exponent of the
  // leading significant digit tells them apart; only the extremes get here.
  const bool negative = text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  long long point = 0;  // digits before the decimal point, minus leading zeros
  bool seen_nonzero = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++point;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (seen_nonzero) break;
      if (text[i] != '0') {
        seen_nonzero = true;
        break;
      }
      --point;
    }
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  if (!seen_nonzero) return negative ? -0.0 : 0.0;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool exp_negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    for (; i < text.size(); ++i) {
      // Saturate: any exponent beyond this is out of range either way.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (point + exponent > 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

}  // namespace talvern::json
