// The hand-written escape matcher against the escape pattern compiled by the
// pattern engine, over generated texts dense in the grammar's characters:
// both must report the same match spans and the same stripped text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "sanitize/string_sanitizer.h"

namespace talvern::sanitize {
namespace {

constexpr int kInputs = 100000;

const std::vector<std::string> kIntroducers = {"\x1b", "\xc2\x9b"};
const std::vector<std::string> kPrefix = {"(", ")", "#", ";", "?"};
const std::vector<std::string> kFinals = {"A", "H", "J", "K", "O", "R", "Z", "c", "f",
                                          "m", "n", "q", "r", "y", "=", ">", "<"};
// Near misses of the final class, other control bytes, and characters that
// carry the bytes C2 or 9B without being U+009B.
const std::vector<std::string> kOther = {"P", "S", "Y", "b", "e", "o", "p", "s", "x", "z", "]",
                                         " ", "\x07", "\n", std::string(1, '\0'),
                                         "\xc3\xa9", "\xc2\xa9", "\xe2\x9b\x84"};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string next() { return coin(2) ? token_soup() : structured(); }

 private:
  bool coin(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_) == 0; }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  const std::string& pick(const std::vector<std::string>& v) { return v[below(int(v.size()))]; }
  char digit() { return char('0' + below(10)); }

  std::string any_token() {
    switch (below(7)) {
      case 0: return pick(kIntroducers);
      case 1: return "[";
      case 2: return std::string(1, digit());
      case 3: return ";";
      case 4: return pick(kPrefix);
      case 5: return pick(kFinals);
      default: return pick(kOther);
    }
  }

  std::string token_soup() {
    std::string s;
    for (int n = below(25); n > 0; --n) s += any_token();
    return s;
  }

  // Text, then one to three sequences built by the grammar with random
  // lengths (digit runs of up to six, to cross the four-digit limit), each
  // possibly ending in a non-final or nothing; then random edits.
  std::string structured() {
    std::string s;
    for (int seq = 1 + below(3); seq > 0; --seq) {
      for (int n = below(3); n > 0; --n) s += pick(kOther);
      s += pick(kIntroducers);
      if (!coin(12)) s += "[";
      for (int n = below(3); n > 0; --n) s += pick(kPrefix);
      if (!coin(3)) {
        for (int n = below(7); n > 0; --n) s += digit();
        for (int groups = below(4); groups > 0; --groups) {
          s += ";";
          for (int n = below(7); n > 0; --n) s += digit();
        }
      }
      switch (below(4)) {
        case 0: break;
        case 1: s += pick(kOther); break;
        default: s += pick(kFinals); break;
      }
    }
    for (int edits = below(3); edits > 0; --edits) {
      const std::string t = any_token();
      // Insert at a character boundary so the text stays valid UTF-8.
      std::size_t at = std::uniform_int_distribution<std::size_t>(0, s.size())(rng_);
      while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
      s.insert(at, t);
    }
    return s;
  }

  std::mt19937_64 rng_;
};

std::vector<regex::Span> engine_matches(const regex::Regex& re, std::string_view text) {
  std::vector<regex::Span> spans;
  std::size_t at = 0;
  while (auto m = re.find_at(text, at)) {
    spans.push_back(*m);
    if (m->end == m->start) return spans;  // the pattern has no empty match; stop rather than loop
    at = m->end;
  }
  return spans;
}

std::vector<regex::Span> matcher_matches(std::string_view text) {
  std::vector<regex::Span> spans;
  std::size_t at = 0;
  while (auto m = find_ansi_escape(text, at)) {
    spans.push_back(*m);
    at = m->end;
  }
  return spans;
}

std::string show(const std::vector<regex::Span>& spans) {
  std::string s;
  for (const auto& sp : spans) s += "[" + std::to_string(sp.start) + "," + std::to_string(sp.end) + ")";
  return s.empty() ? "none" : s;
}

TEST(AnsiDifferential, MatcherAgreesWithCompiledPattern) {
  auto compiled = regex::Regex::compile(kAnsiEscapePattern);
  ASSERT_TRUE(compiled.ok()) << "the escape pattern must compile: " << compiled.error().message;
  const regex::Regex& re = compiled.value();

  Generator gen(0x5EED2026);
  int with_match = 0;
  int introducer_without_match = 0;
  int differences = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string text = gen.next();
    const auto expected = engine_matches(re, text);
    const auto actual = matcher_matches(text);
    std::string expected_text;
    if (!re.replace_all(text, "", expected_text)) expected_text = text;
    const std::string actual_text = strip_ansi(text);
    if (expected != actual || expected_text != actual_text) {
      ++differences;
      if (differences <= 10) {
        ADD_FAILURE() << "input " << ::testing::PrintToString(text) << ": engine " << show(expected)
                      << ", matcher " << show(actual);
      }
    }
    if (!expected.empty()) {
      ++with_match;
    } else if (text.find('\x1b') != std::string::npos || text.find("\xc2\x9b") != std::string::npos) {
      ++introducer_without_match;
    }
  }
  EXPECT_EQ(differences, 0);
  // The generator must exercise both outcomes, not only one.
  EXPECT_GT(with_match, kInputs / 4);
  EXPECT_GT(introducer_without_match, kInputs / 10);
}

}  // namespace
}  // namespace talvern::sanitize
