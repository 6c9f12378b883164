// The prefilters' substring search against std::string_view::find, on
// random texts over a small alphabet (so that partial matches abound) and
// needles at the very end, straddling the vector block edges and longer
// than what remains.
#include <gtest/gtest.h>

#include <random>
#include <string>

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

}  // namespace
}  // namespace talvern::regex
