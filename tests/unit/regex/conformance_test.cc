// Runs every case of the public find conformance file against Regex: the
// iteration of successive leftmost-first matches (with the empty-match
// rule), `limit`, `anchored` and the cases that must fail to compile.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "conformance_cases.h"
#include "regex/regex.h"

namespace talvern::regex {
namespace {

using testing::Case;

// The iteration rule of replace_all, spelled out over find_at. In an
// anchored search a match must begin where that search began; because the
// search is leftmost-first, the unanchored match is the anchored one
// whenever it starts there.
std::vector<Span> all_matches(const Regex& re, std::string_view hay, bool anchored, std::size_t limit) {
  std::vector<Span> out;
  std::size_t start = 0;
  std::optional<std::size_t> last_end;
  auto find = [&](std::size_t from) -> std::optional<Span> {
    auto m = re.find_at(hay, from);
    if (m && anchored && m->start != from) return std::nullopt;
    return m;
  };
  while (out.size() < limit) {
    auto m = find(start);
    if (!m) break;
    if (m->start == m->end && last_end == m->end) {
      if (++start > hay.size()) break;
      m = find(start);
      if (!m) break;
    }
    out.push_back(*m);
    start = m->end;
    last_end = m->end;
  }
  return out;
}

std::string show(const std::vector<Span>& v) {
  std::string s = "[";
  for (const Span& sp : v) s += "[" + std::to_string(sp.start) + "," + std::to_string(sp.end) + "]";
  return s + "]";
}

TEST(RegexConformance, FindCases) {
  bool ok = false;
  const std::vector<Case> cases = testing::load_find_cases(ok);
  ASSERT_TRUE(ok) << "conformance file missing or unreadable";
  int total = 0, passed = 0;
  for (const Case& c : cases) {
    ++total;
    auto re = Regex::compile(c.pattern);
    if (!c.compiles) {
      EXPECT_FALSE(re.ok()) << c.name << ": pattern should be rejected: " << c.pattern;
      if (!re.ok()) ++passed;
      continue;
    }
    if (!re.ok()) {
      ADD_FAILURE() << c.name << ": " << c.pattern << " rejected: " << re.error().message;
      continue;
    }
    std::vector<Span> expected = c.matches;
    const std::size_t limit = c.limit.value_or(SIZE_MAX);
    if (expected.size() > limit) expected.resize(limit);
    const auto got = all_matches(re.value(), c.haystack, c.anchored, limit);
    if (got == expected) {
      ++passed;
    } else {
      ADD_FAILURE() << c.name << ": pattern " << c.pattern << " got " << show(got) << " want " << show(expected);
    }
  }
  EXPECT_EQ(total, 936);
  std::printf("conformance: %d of %d cases pass\n", passed, total);
}

}  // namespace
}  // namespace talvern::regex
