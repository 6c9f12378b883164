// A strict RFC 8259 pull tokenizer over a complete text. It checks the whole
// grammar as it goes (values, commas, colons, bracket matching) with an
// explicit stack, never by recursion, so any nesting depth is safe; it
// decodes string escapes (surrogate pairs joined; unpaired surrogate escapes
// and invalid UTF-8 rejected). The configuration reader and the metadata
// reader both consume it. Not thread-safe per instance; no global state.
//
// Allocation: nothing for the first 64 open containers, then one byte of
// stack per open container, and a scratch buffer (its own, or one the
// reader lends it) used only for strings that contain escapes; strings
// without escapes are views into the input. Failure is the sticky Error
// token, never an exception (apart from memory exhaustion).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Decodes strings with escapes into `scratch` (which must outlive the
  // tokenizer) instead of a buffer of its own, so that a reader that keeps
  // one allocates nothing for them once it has grown.
  Tokenizer(std::string_view text, std::string& scratch);

  // The next token. The ':' after a key is consumed together with the Key
  // token. After End, next() keeps answering End; after Error, Error.
  Token next();

  // Decoded UTF-8 text of the last Key or String token; valid until next().
  std::string_view string() const { return str_; }
  // Whether that text had escapes: it then lives in the tokenizer's own
  // buffer; otherwise it is a view into the input text.
  bool string_decoded() const { return decoded_; }
  // Whether every byte of that text is below 0x80.
  bool string_ascii() const { return ascii_; }
  // Whether that text holds a byte that JSON must escape (a quote, a
  // backslash or a control character); only a text with escapes can.
  bool string_needs_escape() const { return needs_escape_; }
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

  // Reads the whole text on a fresh tokenizer, handing every token to
  // `sink` in text order, without the token-by-token state machine: the
  // same grammar and the same verdicts as calling next() until End, in one
  // tight loop for readers that want every token. The sink provides
  //   bool open(bool object);   // false rejects the text (a nesting limit)
  //   void close();
  //   void key(std::string_view text, bool decoded);
  //   void string(std::string_view text, bool decoded);
  //   bool number(std::string_view text);  // false rejects the text
  //   void literal(Token t);               // True, False or Null
  // and `decoded` says whether the text had escapes (it then lives in the
  // tokenizer until the next token); string_ascii() and
  // string_needs_escape() answer for it during the call. False when the
  // text is malformed or the sink rejected it.
  template <typename Sink>
  bool parse(Sink& sink);

 private:
  enum State : std::uint8_t { kValue, kArrayFirst, kObjectFirst, kObjectKey, kAfterValue, kDone };
  static constexpr std::uint8_t kArray = 0;
  static constexpr std::uint8_t kObject = 1;

  Token fail();
  Token read_value();
  static std::size_t number_end(std::string_view s, std::size_t i);
  bool read_string();
  bool read_string_slow(std::size_t start, std::size_t i, bool ascii);
  void skip_whitespace() {
    const std::size_t n = text_.size();
    // Every byte above the space ends the run at once; compact text has
    // no whitespace at all, so this is usually one compare.
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) break;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // kArray / kObject per open container: the first 64 levels as bits of
  // one word, deeper ones in a vector, so ordinary texts allocate nothing.
  class ContainerStack {
   public:
    void push_back(std::uint8_t kind) {
      if (size_ < 64) {
        const std::uint64_t bit = std::uint64_t{1} << size_;
        bits_ = kind == kObject ? bits_ | bit : bits_ & ~bit;
      } else {
        deep_.push_back(kind);
      }
      ++size_;
      top_ = kind;
    }
    void pop_back() {
      --size_;
      if (size_ >= 64) deep_.pop_back();
      top_ = size_ == 0 ? kArray : size_ <= 64 ? static_cast<std::uint8_t>((bits_ >> (size_ - 1)) & 1) : deep_.back();
    }
    // Asked after every value, so kept at hand instead of found in the bits.
    std::uint8_t back() const { return top_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    std::uint64_t bits_ = 0;
    std::size_t size_ = 0;
    std::uint8_t top_ = kArray;  // the innermost container's kind
    std::vector<std::uint8_t> deep_;
  };
  ContainerStack stack_;
  std::string scratch_;
  std::string* outside_scratch_ = nullptr;
  std::string_view str_;
  std::string_view num_;
  State state_ = kValue;
  Token last_ = Token::End;
  bool error_ = false;
  bool decoded_ = false;
  bool ascii_ = true;
  bool needs_escape_ = false;
};

namespace detail {

// Where the plain run of a string that begins at p ends, when the string's
// closing quote is within the 16 bytes at p and nothing before it needs a
// closer look (an escape, a control character, a byte from 0x80 up): the
// quote's offset; otherwise -1, and the full reader decides.
inline int short_plain_string(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // The signed compare below 0x20 also catches every byte from 0x80 up.
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  const auto special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), low)));
  const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(quote));
  if (special == 0) return -1;
  const unsigned first = special & (0u - special);
  return (first & quotes) != 0 ? std::countr_zero(special) : -1;
#else
  (void)p;
  return -1;
#endif
}

// The same over as many blocks of 16 as lie within the `avail` bytes at p:
// the offset of the closing quote when it lies in one of them and nothing
// before it needs a closer look; otherwise -1.
inline std::ptrdiff_t plain_string_end(const char* p, std::size_t avail) {
#if defined(__SSE2__)
  for (std::size_t i = 0; i + 16 <= avail; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    // The signed compare below 0x20 also catches every byte from 0x80 up.
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const auto special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), low)));
    if (special == 0) continue;
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(quote));
    const unsigned first = special & (0u - special);
    if ((first & quotes) == 0) return -1;
    return static_cast<std::ptrdiff_t>(i) + std::countr_zero(special);
  }
#else
  (void)p;
  (void)avail;
#endif
  return -1;
}

// How many ASCII digits the eight bytes at p begin with, when eight bytes
// are there (`avail` at least 8) and the machine is little-endian; 8 when
// all are digits, or when it cannot tell.
inline std::size_t digit_run8(const char* p, std::size_t avail) {
  if constexpr (std::endian::native == std::endian::little) {
    if (avail >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // For a byte that is no digit, the top bit of the byte plus 0x46 or
      // of the byte minus 0x30 is set; for a digit, of neither. A carry or
      // borrow only starts at a byte that is no digit, and only reaches
      // the bytes after it.
      const std::uint64_t other =
          ((w + 0x4646464646464646ULL) | (w - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
      return other == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(other)) / 8;
    }
  }
  (void)p;
  (void)avail;
  return 8;
}

}  // namespace detail

template <typename Sink>
bool Tokenizer::parse(Sink& sink) {
  const char* const p = text_.data();
  const std::size_t n = text_.size();
  // The position lives in a local while the loop runs, so that the sink's
  // steps (which may allocate) do not make it reload from memory; pos_ is
  // brought up to date around the member readers.
  std::size_t pos = pos_;
  auto skip_ws = [&]() __attribute__((always_inline)) {
    // Compact text has no whitespace: one test settles the usual case.
    if (pos < n && static_cast<unsigned char>(p[pos]) > ' ') return;
    while (pos < n) {
      const auto c = static_cast<unsigned char>(p[pos]);
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) break;
      ++pos;
    }
  };
  // A sink that takes plain strings (no escape, every byte printable
  // ASCII) on their own gets them without the tokenizer's string state.
  constexpr bool kPlainStrings = requires(std::string_view t) {
    sink.plain_key(t);
    sink.plain_string(t);
  };
  // A plain string whose opening quote is at pos, when the block scan finds
  // its end: its text in `text`, pos past the closing quote. False (pos
  // unchanged) leaves the string to string_at.
  auto plain_at = [&](std::string_view& text) __attribute__((always_inline)) -> bool {
    const std::ptrdiff_t quote = detail::plain_string_end(p + pos + 1, n - pos - 1);
    if (quote < 0) return false;
    text = std::string_view(p + pos + 1, static_cast<std::size_t>(quote));
    pos += static_cast<std::size_t>(quote) + 2;
    return true;
  };
  // A string whose opening quote is at pos: str_ and its flags set, pos
  // past the closing quote. (A sink that takes plain strings has had those
  // already, and the rest go to the full reader at once.)
  auto string_at = [&]() __attribute__((always_inline)) -> bool {
    const std::size_t begin = pos + 1;
    if constexpr (!kPlainStrings) {
      if (begin + 16 <= n) {
        const int quote = detail::short_plain_string(p + begin);
        if (quote >= 0) {
          str_ = std::string_view(p + begin, static_cast<std::size_t>(quote));
          decoded_ = false;
          ascii_ = true;
          needs_escape_ = false;
          pos = begin + static_cast<std::size_t>(quote) + 1;
          return true;
        }
      }
    }
    pos_ = begin;
    if (!read_string()) return false;
    pos = pos_;
    return true;
  };
  // Three places in the grammar, each a label: a value is expected, an
  // object key is, or what follows a complete value is. Each token's step
  // jumps straight to the place that comes after it. Whitespace between
  // tokens is looked for only where the expected byte is not found, since
  // compact text has none.
  auto is_ws = [](char c) __attribute__((always_inline)) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  };
  skip_ws();
value:
  if (pos >= n) return false;
  {
    const char c = p[pos];
    if (c == '{' || c == '[') {
      ++pos;
      const bool object = c == '{';
      stack_.push_back(object ? kObject : kArray);
      if (!sink.open(object)) return false;
      skip_ws();
      if (pos < n && p[pos] == (object ? '}' : ']')) {
        ++pos;
        stack_.pop_back();
        sink.close();
        goto after_value;
      }
      if (object) goto key;
      goto value;
    }
    if (c == '"') {
      if constexpr (kPlainStrings) {
        std::string_view text;
        if (plain_at(text)) {
          sink.plain_string(text);
          goto after_value;
        }
      }
      if (!string_at()) return false;
      sink.string(str_, decoded_);
      goto after_value;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      // The literal's last four bytes against the word's, as one word each.
      const std::size_t len = c == 'f' ? 5 : 4;
      if (n - pos < len) return false;
      std::uint32_t have, want;
      std::memcpy(&have, p + pos + len - 4, 4);
      std::memcpy(&want, c == 't' ? "true" : c == 'f' ? "alse" : "null", 4);
      if (have != want) return false;
      pos += len;
      sink.literal(c == 't' ? Token::True : c == 'f' ? Token::False : Token::Null);
      goto after_value;
    }
    // The usual count or id: up to 19 digits without a leading zero and
    // with no fraction or exponent after them, read as it is checked.
    // A sink that takes such integers gets the value at once.
    if constexpr (requires(std::uint64_t v, std::string_view t) { sink.plain_integer(v, t); }) {
      if (c >= '1' && c <= '9') {
        std::uint64_t v = 0;
        std::size_t i = pos;
        // A sink that reads only the integer's text (Sink::kIntegerText)
        // has the digits found a word at a time, without the value.
        bool scanned = false;
        if constexpr (requires { requires Sink::kIntegerText; }) {
          if (const std::size_t run = detail::digit_run8(p + pos, n - pos); run < 8) {
            // Fewer than eight digits and a byte that is none after them.
            i = pos + run;
            if (p[i] != '.' && p[i] != 'e' && p[i] != 'E') {
              sink.plain_integer(0, std::string_view(p + pos, run));
              pos = i;
              goto after_value;
            }
            scanned = true;
          }
        }
        if (!scanned) {
          const std::size_t stop = n - pos > 19 ? pos + 19 : n;
          for (; i < stop; ++i) {
            const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
            if (d > 9) break;
            v = v * 10 + d;
          }
        }
        if (i == n || (p[i] != '.' && p[i] != 'e' && p[i] != 'E' && !(p[i] >= '0' && p[i] <= '9'))) {
          sink.plain_integer(v, std::string_view(p + pos, i - pos));
          pos = i;
          goto after_value;
        }
        // A short fraction, such as 87.5: at most 15 significant digits,
        // the last not a zero, no exponent. A sink that takes those gets
        // the text alone; its double's shortest form is that very text.
        if constexpr (requires(std::string_view t) { sink.short_fraction(t); }) {
          if (p[i] == '.') {
            std::size_t j = i + 1;
            const std::size_t most = pos + 16;  // 15 digits and the point
            while (j < n && j < most && p[j] >= '0' && p[j] <= '9') ++j;
            if (j > i + 1 && p[j - 1] != '0' &&
                (j == n || (p[j] != 'e' && p[j] != 'E' && !(p[j] >= '0' && p[j] <= '9')))) {
              sink.short_fraction(std::string_view(p + pos, j - pos));
              pos = j;
              goto after_value;
            }
          }
        }
      }
    }
    if (is_ws(c)) {
      skip_ws();
      goto value;
    }
    const std::size_t end = number_end(text_, pos);
    if (end == std::string_view::npos) return false;
    if (!sink.number(text_.substr(pos, end - pos))) return false;
    pos = end;
    goto after_value;
  }
key:
  if (pos >= n) return false;
  if (p[pos] != '"') {
    if (!is_ws(p[pos])) return false;
    skip_ws();
    if (pos >= n || p[pos] != '"') return false;
  }
  {
    bool plain = false;
    if constexpr (kPlainStrings) {
      std::string_view text;
      plain = plain_at(text);
      if (plain) sink.plain_key(text);
    }
    if (!plain) {
      if (!string_at()) return false;
      sink.key(str_, decoded_);
    }
  }
  if (pos < n && p[pos] == ':') {
    ++pos;
  } else {
    skip_ws();
    if (pos >= n || p[pos] != ':') return false;
    ++pos;
  }
  goto value;
after_value:
  if (stack_.empty()) {
    skip_ws();
    pos_ = pos;
    return pos == n;
  }
  if (pos >= n) return false;
  {
    const char c = p[pos];
    const bool in_object = stack_.back() == kObject;
    if (c == ',') {
      ++pos;
      if (in_object) goto key;
      goto value;
    }
    if (c != (in_object ? '}' : ']')) {
      if (!is_ws(c)) return false;
      skip_ws();
      goto after_value;
    }
    ++pos;
    stack_.pop_back();
    sink.close();
    goto after_value;
  }
}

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
