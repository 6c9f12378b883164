// The UTF-8 sequences of a code-point range must accept exactly the
// encodings of the range's scalar values: checked exhaustively over all
// code points for ranges that straddle every encoding-length and
// continuation-block edge and the surrogate gap.
#include "regex/utf8_sequences.h"

#include <gtest/gtest.h>

#include <string>

#include "unicode/utf8.h"

namespace talvern::regex {
namespace {

bool accepts(const Utf8Sequence& s, const std::string& bytes) {
  if (bytes.size() != s.len) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < s.ranges[i].lo || b > s.ranges[i].hi) return false;
  }
  return true;
}

TEST(Utf8Sequences, CoverExactlyTheRange) {
  const std::pair<char32_t, char32_t> ranges[] = {
      {0, 0x10FFFF}, {0, 0x7F}, {0x7F, 0x80}, {0x7FF, 0x800}, {0xFFFF, 0x10000},
      {0x41, 0x1F600}, {0xD7FF, 0xE000}, {0xD800, 0xDFFF}, {0xD000, 0xE1234},
      {0x10FFFE, 0x10FFFF}, {0x1234, 0x1234}, {0x3F, 0x4001}, {0x10041, 0x103FFF},
  };
  for (const auto& [first, last] : ranges) {
    std::vector<Utf8Sequence> seqs;
    utf8_sequences(first, last, seqs);
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string enc;
      utf8::encode(c, enc);
      int hits = 0;
      for (const auto& s : seqs) hits += accepts(s, enc);
      const int want = (c >= first && c <= last) ? 1 : 0;
      if (hits != want) {
        ADD_FAILURE() << std::hex << "range " << std::uint32_t(first) << ".." << std::uint32_t(last) << " code point " << std::uint32_t(c) << ": " << hits
                      << " sequences";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace talvern::regex
