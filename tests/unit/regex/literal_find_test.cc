// The prefilters' substring search against std::string_view::find, on
// random texts over a small alphabet (so that partial matches abound) and
// needles at the very end, straddling the vector block edges and longer
// than what remains; and the search for a byte in a few ranges against a
// plain loop.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/literal_find.h"

namespace talvern::regex {
namespace {

TEST(LiteralFind, AgreesWithStringFind) {
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::string hay, needle;
    const int n = static_cast<int>(rng() % 70), m = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) hay += "abc"[rng() % 3];
    for (int i = 0; i < m; ++i) needle += "abc"[rng() % 3];
    if (rng() % 4 == 0 && n >= m) hay.replace(hay.size() - m, m, needle);  // at the very end
    const std::string_view h(hay);
    for (std::size_t from = 0; from <= hay.size() + 1; ++from) {
      const std::size_t want = from > hay.size() ? std::string_view::npos : h.find(needle, from);
      ASSERT_EQ(find_literal(h, needle, from), want) << hay << " / " << needle << " from " << from;
    }
  }
}

TEST(LiteralFind, ZeroBytesAndHighBytes) {
  const std::string hay("x\0\xff\0\xff" "abcdefghijklmnopqrstuvwxyz\0\xff", 33);
  EXPECT_EQ(find_literal(hay, std::string_view("\0\xff", 2), 0), 1u);
  EXPECT_EQ(find_literal(hay, std::string_view("\0\xff", 2), 2), 3u);
  EXPECT_EQ(find_literal(hay, std::string_view("\0\xff", 2), 4), 31u);
  EXPECT_EQ(find_literal(hay, std::string_view("\xff", 1), 32), 32u);
}

// Ranges at the ends of the byte values (where wrap-around in the range
// test would show), single bytes, and texts shorter and longer than a block.
TEST(LiteralFind, FirstByteInRanges) {
  const std::vector<std::vector<ByteSpan>> sets = {
      {{'0', '9'}}, {{'B', 'B'}, {'b', 'b'}}, {{0, 0}, {255, 255}}, {{0x80, 0xBF}, {'a', 'z'}, {'\n', '\n'}}, {{0, 255}}};
  std::mt19937 rng(5);
  for (const auto& set : sets) {
    for (int round = 0; round < 400; ++round) {
      std::string hay;
      const int n = static_cast<int>(rng() % 50);
      for (int i = 0; i < n; ++i) hay += static_cast<char>(rng() % 5 == 0 ? rng() % 256 : 'A' + rng() % 3);
      for (std::size_t from = 0; from <= hay.size(); ++from) {
        std::size_t want = std::string::npos;
        for (std::size_t i = from; i < hay.size() && want == std::string::npos; ++i) {
          const auto b = static_cast<unsigned char>(hay[i]);
          for (const auto& r : set)
            if (b >= r.lo && b <= r.hi) want = i;
        }
        ASSERT_EQ(find_in_ranges(hay, from, set.data(), static_cast<int>(set.size())), want) << round << " " << from;
      }
    }
  }
}

}  // namespace
}  // namespace talvern::regex
