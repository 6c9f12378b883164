// RegexSet: the byte conditions rule out only patterns that cannot match,
// and applying patterns in order through the set gives the text that
// applying them one by one gives.
#include "regex/regex_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvern::regex {
namespace {

std::vector<Regex> compile_all(const std::vector<std::string>& patterns) {
  std::vector<Regex> out;
  for (const std::string& p : patterns) {
    auto r = Regex::compile(p);
    EXPECT_TRUE(r.ok()) << p;
    if (r.ok()) out.push_back(std::move(r).value());
  }
  return out;
}

// The reference: each pattern's replace-all on the result of the previous.
std::string one_by_one(const std::vector<Regex>& patterns, std::string text) {
  std::string next;
  for (const Regex& r : patterns) {
    if (r.replace_all(text, "[REDACTED]", next)) text.swap(next);
  }
  return text;
}

TEST(RegexSet, RulesOutTextsWithoutTheBytesAMatchNeeds) {
  struct Case {
    const char* pattern;
    const char* text;
    bool may;
  };
  const Case cases[] = {
      {"\\b[0-9]{16}\\b", "order 123456789012 of 2024", false},  // 16 digits in all, no run of them
      {"\\b[0-9]{16}\\b", "id 12345678 and 1234567", false},
      {"\\b[0-9]{16}\\b", "card 1234 5678 1234 5678", false},     // 16 digits, but apart
      {"\\b[0-9]{16}\\b", "4bf92f3577b34da6a3ce929d0e0e4736", false},  // 20 digits, no run of 16
      {"\\b[0-9]{16}\\b", "x1234567890123456", true},            // the run, if not the boundary
      {"[Bb]earer\\s+\\w+", "bare beer error", false},           // the letters, never adjacent
      {"[Bb]earer\\s+\\w+", "bbearerr", true},
      {"(?i)bearer", "BEAR", false},
      {"x(?:[0-9]{2}-?)+y", "x12-34-56y 999", true},                 // a run broken by an optional part
      {"[a-z]+@[a-z]+\\.com", "no address here", false},
      {"[a-z]+@[a-z]+\\.com", "a@b", false},                       // the '.' is missing
      {"[a-z]+@[a-z]+\\.com", "x@y.com", true},
      {"aab", "ab", false},                                        // two a's needed
      {"aab", "baa", true},
      {"(?i)bearer", "BEARER", true},
      {"(?i)bearer", "bea", false},
      {"cat|dog", "fish", false},
      {"cat|dog", "dig", true},
      {"caf\u00e9", "cafe", false},                                // the two bytes of é
      {"x*", "", true},                                            // matches the empty text
      {"\\b", "anything", true},
      {"(", "(", true},                                            // no condition without a pattern
  };
  for (const Case& c : cases) {
    const RegexSet set = RegexSet::build(std::vector<std::string>{c.pattern});
    EXPECT_EQ(set.may_match(0, c.text), c.may) << c.pattern << " on " << c.text;
  }
}

// Generated texts from pieces of the patterns, run through sets that fill
// the byte counters (a few, more than eight, more than sixteen); every pattern that matches must be kept, and the text
// made in order must be the reference's. The chained patterns see the
// replacement's own bytes ("REDACTED", brackets), which the first text
// did not hold.
TEST(RegexSet, AgreesWithPatternsAppliedOneByOne) {
  const std::vector<std::vector<std::string>> lists = {
      {"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}", "[Bb]earer\\s+[A-Za-z0-9._~+/-]+=*",
       "\\b[0-9]{16}\\b"},
      {"DACT", "\\[RE", "ED\\]\\[", "x*", "a{3}b?|zz", "(?i)\u00e9t\u00e9", "\\d{2}-\\d{2}", "^ab", "c$"},
      {"[^a]", "(?s).", "\\pL{4}", "(?:ab|cd){2}", "\\w+@\\w+", "q(?:u|v)+e", "0123456789abcdefghijklmnop",
       "QRSTUVWXYZ!#$&()*", "[0-9][a-z]{3}"},
      // Eight counters, every atom on one of them: the quick test applies.
      {"ab", "c{3}", "\\.co", "@m", "[0-9]{4}"},
      // Patterns that need a run of adjacent bytes, next to texts whose
      // bytes are all there but apart, or broken by optional parts.
      {"\\b[0-9]{16}\\b", "[0-9]{4}-?[0-9]{4}", "(?i)bearer", "[a-f0-9]{8}", "x[0-9]{3,}y", "(?:ab){3}",
       "[0-9]{2}(?:-[0-9]{2}){2}", "(?i)dact[0-9]{2}", "[0-9 ]{10}", "e(?:d|\\])+\\["},
      // More byte counters than a text's count keeps in its two lane words.
      {"ab", "cd", "e{2}", "gh", "ij", "kl", "mn", "op", "qu", "\\.co", "@m", "QR", "Bb", "12", "56", "78", "zx",
       "\u00e9\u00c9"},
  };
  const std::vector<std::string> pieces = {"a", "b", "ab", "cd", "x", "zz", "@", ".", "co", "m", "Bearer ",
                                           "bearer", "1234", "5678", "12", "-", " ", "\u00e9", "\u00c9T",
                                           "t\u00e9", "[RE", "DACT", "ED]", "[", "]", "q", "u", "e", "\n",
                                           "0123456789", "abcdefghijklmnop", "QRS", "9", "4111", "y",
                                           "ff", "0e", "aB", "1 2", "-0"};
  std::uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (const auto& list : lists) {
    const std::vector<Regex> patterns = compile_all(list);
    const RegexSet set = RegexSet::build(list);
    ASSERT_EQ(set.size(), patterns.size());
    for (int n = 0; n < 3000; ++n) {
      std::string text;
      // Up to about 300 bytes: either side of the longest text the set counts.
      const std::uint32_t parts = next() % 40;
      for (std::uint32_t k = 0; k < parts; ++k) text += pieces[next() % pieces.size()];
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (patterns[i].is_match(text)) {
          EXPECT_TRUE(set.may_match(i, text)) << list[i] << " on " << ::testing::PrintToString(text);
        }
      }
      if (set.rules_out_all(patterns.size(), text)) {
        for (std::size_t i = 0; i < patterns.size(); ++i) {
          EXPECT_FALSE(patterns[i].is_match(text)) << list[i] << " on " << ::testing::PrintToString(text);
        }
      }
      const std::string want = one_by_one(patterns, text);
      std::string got = "untouched";
      const bool changed = set.replace_all_in_order(patterns, text, "[REDACTED]", got);
      EXPECT_EQ(changed, want != text || got == want) << ::testing::PrintToString(text);
      EXPECT_EQ(changed ? got : text, want) << ::testing::PrintToString(text);
      if (!changed) {
        EXPECT_EQ(got, "untouched");
      }
    }
  }
}

// The inline test settles the short texts no pattern can match, and says
// nothing (false) where it cannot tell.
TEST(RegexSet, QuickTestRulesOutShortTextsThatNoPatternCanMatch) {
  const std::vector<std::string> redact = {"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}",
                                           "[Bb]earer\\s+[A-Za-z0-9._~+/-]+=*", "\\b[0-9]{16}\\b"};
  const RegexSet set = RegexSet::build(redact);
  struct Case {
    std::string text;
    bool ruled_out;
  };
  const Case cases[] = {
      {"", true},
      {"req-2b8e41d0", true},
      {"/api/v1/checkout", true},
      {"bob@example", true},             // '@' and '.' needed, '.' missing...
      {"bob@example.org", false},        // ...and both there
      {"bearer abc", false},
      {"Bearer", false},                 // every byte the count asks for
      {"earer x", true},                 // no B or b
      {"123456789012345", true},         // fifteen digits
      {"1234567890123456", false},
      {"9999999999999999" + std::string(110, ' '), false},  // 126 bytes: still counted
      {std::string(128, 'a'), false},    // too long for the quick test
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.rules_out_all(redact.size(), c.text), c.ruled_out) << c.text;
  }
  EXPECT_FALSE(set.rules_out_all(redact.size() - 1, "plain"));  // not the set's patterns
  // A pattern that can match the empty text can never be ruled out.
  const std::vector<std::string> with_empty = {"@", "x*"};
  EXPECT_FALSE(RegexSet::build(with_empty).rules_out_all(2, "plain"));
  // Thresholds beyond a lane's reach: 200 a's cannot fit a counted text.
  const std::vector<std::string> many = {"a{200}"};
  EXPECT_TRUE(RegexSet::build(many).rules_out_all(1, std::string(127, 'a')));
}

// Built for other texts than the ones given: every pattern is searched.
TEST(RegexSet, AnotherCountOfPatternsSearchesEveryOne) {
  const RegexSet set = RegexSet::build(std::vector<std::string>{"zzz"});
  const std::vector<Regex> patterns = compile_all({"a", "b"});
  std::string out;
  ASSERT_TRUE(set.replace_all_in_order(patterns, "cab", "-", out));
  EXPECT_EQ(out, "c--");
}

}  // namespace
}  // namespace talvern::regex
