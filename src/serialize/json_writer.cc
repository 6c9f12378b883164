// The JSON writer: escaping with copied clean runs, the three number kinds,
// doubles in the shortest round-trip digits, and an explicit-stack walk of
// the tree so that nesting depth costs heap, never call stack.
#include "serialize/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvern::serialize {
namespace {

// For each byte: 0 when copied as is, otherwise the letter after the
// backslash ('u' for the \u00XX form).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// Whether any of the 8 bytes at p is below 0x20, a double quote or a
// backslash; lets clean text be skipped a word at a time. Bytes from 0x80 up
// never match, so UTF-8 sequences are skipped too.
bool word_needs_escape(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
  const std::uint64_t q = x ^ (kOnes * '"');
  const std::uint64_t b = x ^ (kOnes * '\\');
  const std::uint64_t quote = (q - kOnes) & ~q & kHigh;
  const std::uint64_t backslash = (b - kOnes) & ~b & kHigh;
  return (below_space | quote | backslash) != 0;
}

// Whether any byte of `text` needs an escape, a word at a time: the last
// word overlaps the one before it, and a text shorter than a word is
// padded with a byte that needs none. No byte is read outside the text.
bool text_needs_escape(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n < 8) {
    char word[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    if (n >= 4) {
      std::memcpy(word, p, 4);
      std::memcpy(word + 4, p + n - 4, 4);
    } else if (n > 0) {
      word[0] = p[0];
      word[1] = p[n / 2];
      word[2] = p[n - 1];
    }
    return word_needs_escape(word);
  }
#if defined(__SSE2__)
  if (n >= 16) {
    // Sixteen bytes at a time, the last block overlapping the one before.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    auto block = [&](const char* q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      // A byte is at most 0x1F (unsigned) when raising it to 0x1F leaves 0x1F.
      const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, control), control);
      return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), low)) != 0;
    };
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      if (block(p + i)) return true;
    }
    return block(p + n - 16);
  }
#endif
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (word_needs_escape(p + i)) return true;
  }
  return word_needs_escape(p + n - 8);
}

void write_uint(std::uint64_t u, std::string& out) { write_json_uint(u, out); }
void write_int(std::int64_t i, std::string& out) { write_json_int(i, out); }

void write_scalar(const JsonValue& v, std::string& out) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case JsonValue::Kind::UInt: write_uint(v.as_uint(), out); break;
    case JsonValue::Kind::Int: write_int(v.as_int(), out); break;
    case JsonValue::Kind::Double: write_json_double(v.as_double(), out); break;
    case JsonValue::Kind::String: write_json_string(v.as_string(), out); break;
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object: break;  // handled by the walk
  }
}

}  // namespace

void write_plain_json_string(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  out.append(text);
  out += '"';
}

void write_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts need no escape at all: one test, one copy.
  if (!text_needs_escape(text)) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    out.append(text);
    out += '"';
    return;
  }
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* run = p;
    while (end - p >= 8 && !word_needs_escape(p)) p += 8;
    while (p != end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
    out.append(run, p);
    if (p == end) break;
    const unsigned char byte = static_cast<unsigned char>(*p++);
    const char letter = kEscape[byte];
    if (letter == 'u') {
      const char seq[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', letter};
      out.append(seq, 2);
    }
  }
  out += '"';
}

void write_json_uint(std::uint64_t u, std::string& out) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, u).ptr;
  out.append(buf, end);
}

void write_json_int(std::int64_t i, std::string& out) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
  out.append(buf, end);
}

namespace {

// The fixed form of a double between 0.01 and 1e15 that has a fraction of
// at most eight digits (prices, durations, ratios), found by scaling
// instead of a digit search; 0 when it has not been found that way. For k
// = 1, 2, ... the integers next to d * 10^k are tried: r / 10^k is
// correctly rounded (r and 10^k are exact), so it equals d exactly when
// the text "r with k decimals" reads back as d. The first k at which one
// does is the fewest decimals, so the shortest digits. Below 2^52 doubles
// lie less than half a unit of the k-th decimal apart, so at most one of
// the three reads back (more would be left to the digit search). In that
// range the fixed form is always shorter than the exponent form, as the
// general path's choice requires.
std::size_t format_short_fraction(double d, char* buf) {
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double a = std::fabs(d);
  if (!(a >= 0.01 && a < 1e15)) return 0;
  for (int k = 1; k <= 8; ++k) {
    const double scale = kPow10[k];
    const double m = a * scale;
    // Below 2^52 the product is within half a unit of the exact one, so
    // the integer nearest the exact product is one of the three tried.
    if (!(m < 4503599627370496.0)) return 0;
    const double r = std::nearbyint(m);
    const bool below = (r - 1) / scale == a, at = r / scale == a, above = (r + 1) / scale == a;
    const int found = int{below} + int{at} + int{above};
    if (found == 0) continue;
    if (found != 1) return 0;
    const auto digits = static_cast<std::uint64_t>(below ? r - 1 : above ? r + 1 : r);
    char tmp[24];
    const auto n = static_cast<std::size_t>(std::to_chars(tmp, tmp + sizeof tmp, digits).ptr - tmp);
    const auto decimals = static_cast<std::size_t>(k);
    char* o = buf;
    if (d < 0) *o++ = '-';
    if (n <= decimals) {
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', decimals - n);
      o += decimals - n;
      std::memcpy(o, tmp, n);
      o += n;
    } else {
      std::memcpy(o, tmp, n - decimals);
      o += n - decimals;
      *o++ = '.';
      std::memcpy(o, tmp + n - decimals, decimals);
      o += decimals;
    }
    return static_cast<std::size_t>(o - buf);
  }
  return 0;
}

// The output form of a double into `buf` (room for 32 bytes); its length.
// The longest form, a negative value in exponent notation with 17 digits
// and a three-digit exponent, is 24 bytes.
std::size_t format_json_double(double d, char* buf) {
  char* o = buf;
  auto put = [&o](std::string_view s) {
    std::memcpy(o, s.data(), s.size());
    o += s.size();
  };
  if (!std::isfinite(d)) {
    put("null");
    return 4;
  }
  if (d == 0) {
    put(std::signbit(d) ? "-0.0" : "0.0");
    return static_cast<std::size_t>(o - buf);
  }
  // Integral values below 2^53 (counts, ids, epoch milliseconds): every
  // integer there is a double, so the shortest digits padded with zeros are
  // the integer's own digits and no digit search is needed.
  if (std::fabs(d) < 9007199254740992.0 && d == std::trunc(d)) {
    if (d < 0) *o++ = '-';
    o = std::to_chars(o, buf + 32, static_cast<std::uint64_t>(std::fabs(d))).ptr;
    put(".0");
    return static_cast<std::size_t>(o - buf);
  }
  if (const std::size_t n = format_short_fraction(d, buf)) return n;
  // The shortest round-trip text in whichever form is shorter: when that is
  // the fixed form with a fraction, it is this writer's form already (a
  // fraction means a decimal exponent below 16; the fixed form is only the
  // shorter one from exponent -4 up).
  {
    char plain[32];
    const auto r = std::to_chars(plain, plain + sizeof plain, d);
    const std::string_view text(plain, static_cast<std::size_t>(r.ptr - plain));
    if (text.find('.') != std::string_view::npos && text.find('e') == std::string_view::npos) {
      put(text);
      return text.size();
    }
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e(+|-)XX".
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific);
  const char* p = sci;
  const char* const sci_end = res.ptr;
  char digits[20];
  int n = 0;
  while (p != sci_end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int k = 0;
  if (p != sci_end) {
    ++p;  // 'e'
    bool negative = *p == '-';
    ++p;  // sign
    std::from_chars(p, sci_end, k);
    if (negative) k = -k;
  }
  while (n > 1 && digits[n - 1] == '0') --n;

  if (d < 0) *o++ = '-';
  if (k >= -5 && k <= 15) {
    if (k >= n - 1) {
      put(std::string_view(digits, static_cast<std::size_t>(n)));
      std::memset(o, '0', static_cast<std::size_t>(k - n + 1));
      o += k - n + 1;
      put(".0");
    } else if (k < 0) {
      put("0.");
      std::memset(o, '0', static_cast<std::size_t>(-k - 1));
      o += -k - 1;
      put(std::string_view(digits, static_cast<std::size_t>(n)));
    } else {
      put(std::string_view(digits, static_cast<std::size_t>(k + 1)));
      *o++ = '.';
      put(std::string_view(digits + k + 1, static_cast<std::size_t>(n - k - 1)));
    }
    return static_cast<std::size_t>(o - buf);
  }
  *o++ = digits[0];
  if (n > 1) {
    *o++ = '.';
    put(std::string_view(digits + 1, static_cast<std::size_t>(n - 1)));
  }
  *o++ = 'e';
  *o++ = k > 0 ? '+' : '-';
  o = std::to_chars(o, buf + 32, k < 0 ? -k : k).ptr;
  return static_cast<std::size_t>(o - buf);
}

}  // namespace

void write_json_double(double d, std::string& out) {
  char buf[32];
  out.append(buf, format_json_double(d, buf));
}

void put_json_double(double d, LineWriter& out) {
  out.room(32);
  // Counts and ids, the commonest doubles of a live record: the integer's
  // digits and ".0", without the general path's tests.
  if (d >= 1 && d < 1e9 && d == static_cast<double>(static_cast<std::uint32_t>(d))) {
    auto u = static_cast<std::uint32_t>(d);
    char digits[10];
    char* p = digits + sizeof digits;
    do {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    out.put(std::string_view(p, static_cast<std::size_t>(digits + sizeof digits - p)));
    out.put(std::string_view(".0", 2));
    return;
  }
  out.advance(format_json_double(d, out.cursor()));
}

void put_json_uint(std::uint64_t u, LineWriter& out) {
  out.room(20);
  out.advance(static_cast<std::size_t>(std::to_chars(out.cursor(), out.cursor() + 20, u).ptr - out.cursor()));
}

void put_json_int(std::int64_t i, LineWriter& out) {
  out.room(20);
  out.advance(static_cast<std::size_t>(std::to_chars(out.cursor(), out.cursor() + 20, i).ptr - out.cursor()));
}

void put_json_string(std::string_view text, LineWriter& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts need no escape at all: one test, one copy.
  if (!text_needs_escape(text)) {
    put_plain_json_string(text, out);
    return;
  }
  // Room for the text, its quotes and a few escapes; every escape past
  // those makes its own room.
  out.room(text.size() + 16);
  out.put('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  // Escapes written so far without room of their own: at most two, and
  // each grows the text by at most five bytes.
  int spare = 2;
  while (p != end) {
    const char* run = p;
    while (end - p >= 8 && !word_needs_escape(p)) p += 8;
    while (p != end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
    out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
    if (p == end) break;
    const unsigned char byte = static_cast<unsigned char>(*p++);
    if (spare == 0) {
      out.room(static_cast<std::size_t>(end - p) + 16);
      spare = 2;
    }
    --spare;
    const char letter = kEscape[byte];
    if (letter == 'u') {
      const char seq[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.put(std::string_view(seq, 6));
    } else {
      const char seq[2] = {'\\', letter};
      out.put(std::string_view(seq, 2));
    }
  }
  out.put('"');
}

void LineWriter::grow(std::size_t n) {
  const std::size_t used = size();
  std::size_t want = storage_.size() * 2;
  if (want < used + n) want = used + n;
  if (want < 256) want = 256;
  storage_.resize(want);
  begin_ = storage_.data();
  cur_ = begin_ + used;
  end_ = begin_ + storage_.size();
}

void write_json(const JsonValue& value, std::string& out) {
  if (!value.is_array() && !value.is_object()) {
    write_scalar(value, out);
    return;
  }
  // One frame per open container: the container and the next child's index.
  struct Frame {
    const JsonValue* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](const JsonValue& v) {
    out += v.is_array() ? '[' : '{';
    stack.push_back(Frame{&v, 0});
  };
  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const JsonValue& c = *top.container;
    const bool is_array = c.is_array();
    const std::size_t size = is_array ? c.items().size() : c.members().size();
    if (top.next == size) {
      out += is_array ? ']' : '}';
      stack.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (i != 0) out += ',';
    const JsonValue* child;
    if (is_array) {
      child = &c.items()[i];
    } else {
      const JsonMember& m = c.members()[i];
      write_json_string(m.key, out);
      out += ':';
      child = &m.value;
    }
    // `top` may dangle after open() grows the stack; it is not used again.
    if (child->is_array() || child->is_object()) {
      open(*child);
    } else {
      write_scalar(*child, out);
    }
  }
}

}  // namespace talvern::serialize
