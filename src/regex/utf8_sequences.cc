// UTF-8 sequences for a code-point range.
//
// A range is first cut where the encoded length changes (U+007F, U+07FF,
// U+FFFF) and around the surrogate gap. Within one length, a range is
// expressible as a product of byte ranges exactly when, for every suffix of
// continuation bytes, either the range stays inside one block of that
// suffix or it covers whole blocks; otherwise it is cut at a block edge and
// both parts are handled again. Work is done on an explicit stack; each cut
// produces at most a few pieces, so the output is small.
#include "regex/utf8_sequences.h"

#include <string>

#include "unicode/utf8.h"

namespace talvern::regex {

void utf8_sequences(char32_t first, char32_t last, std::vector<Utf8Sequence>& out) {
  struct Piece {
    char32_t lo, hi;
  };
  std::vector<Piece> todo{{first, last}};
  while (!todo.empty()) {
    Piece p = todo.back();
    todo.pop_back();
    if (p.lo > p.hi) continue;
    // Drop surrogates.
    if (p.lo <= 0xDFFF && p.hi >= 0xD800) {
      if (p.hi > 0xDFFF) todo.push_back({0xE000, p.hi});
      if (p.lo < 0xD800) todo.push_back({p.lo, 0xD7FF});
      continue;
    }
    // Cut where the encoded length changes (later part pushed first so
    // pieces come out in ascending order).
    bool cut = false;
    for (char32_t edge : {char32_t(0x7F), char32_t(0x7FF), char32_t(0xFFFF)}) {
      if (p.lo <= edge && p.hi > edge) {
        todo.push_back({edge + 1, p.hi});
        todo.push_back({p.lo, edge});
        cut = true;
        break;
      }
    }
    if (cut) continue;
    const int len = p.hi < 0x80 ? 1 : p.hi < 0x800 ? 2 : p.hi < 0x10000 ? 3 : 4;
    for (int i = 1; i < len && !cut; ++i) {
      const char32_t mask = (char32_t(1) << (6 * i)) - 1;
      if ((p.lo & ~mask) != (p.hi & ~mask)) {
        if ((p.lo & mask) != 0) {
          todo.push_back({(p.lo | mask) + 1, p.hi});
          todo.push_back({p.lo, p.lo | mask});
          cut = true;
        } else if ((p.hi & mask) != mask) {
          todo.push_back({p.hi & ~mask, p.hi});
          todo.push_back({p.lo, (p.hi & ~mask) - 1});
          cut = true;
        }
      }
    }
    if (cut) continue;
    std::string a, b;
    utf8::encode(p.lo, a);
    utf8::encode(p.hi, b);
    Utf8Sequence s;
    s.len = static_cast<std::uint8_t>(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      s.ranges[i] = {static_cast<std::uint8_t>(a[i]), static_cast<std::uint8_t>(b[i])};
    out.push_back(s);
  }
}

}  // namespace talvern::regex
