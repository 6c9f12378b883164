// Match semantics: the spans successive searches report for patterns of
// every construct (classes, properties, assertions, flags, repetition,
// alternation, empty matches), and replace_all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iterate.h"
#include "regex/regex.h"

namespace talvern::regex {
namespace {

// One row of a table. Offsets count bytes, not characters, so `.` on a three-byte character gives
// {0, 3}.
struct MatchCase {
  const char* pattern;
  std::string haystack;
  // Half-open spans in the order the search finds them. An empty list states that the pattern
  // matches nowhere in the haystack.
  std::vector<Span> spans;
};

// Turns a span list into text so that one comparison covers the whole list and a failure prints
// both sides. {0, 1}, {2, 2} becomes "0..1 2..2 ", and an empty list becomes "none" rather than a
// blank in the message.
std::string show(const std::vector<Span>& v) {
  std::string s;
  for (const Span& sp : v) s += std::to_string(sp.start) + ".." + std::to_string(sp.end) + " ";
  return s.empty() ? "none" : s;
}

// Compiles each pattern and compares all its matches with the row. The ASSERT returns from this
// function, so a pattern that does not compile ends the table there, while a wrong span list is
// recorded and the next row still runs.
void run_table(const std::vector<MatchCase>& cases) {
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error().message;
    const auto got = testing::find_all(re.value(), c.haystack);
    EXPECT_EQ(show(got), show(c.spans)) << "pattern " << c.pattern << " on \"" << c.haystack << "\"";
    // is_match has to agree with the iteration, also where the one match is empty: `$` on "a\n"
    // consumes nothing, yet it counts as a match.
    EXPECT_EQ(re->is_match(c.haystack), !c.spans.empty()) << c.pattern;
  }
}

// Builds the zero-length spans that assertions and empty matches produce: {0, 2} becomes {0, 0},
// {2, 2}.
std::vector<Span> empties(std::initializer_list<std::size_t> at) {
  std::vector<Span> v;
  for (std::size_t p : at) v.push_back({p, p});
  return v;
}

// Several rows turn on how the brackets are read. In `[^a-z&&b]` the negation covers the whole
// intersection: a-z and b leave b, so the class is everything but b and finds the a of "ab". Were
// `^` to bind to a-z alone, nothing would match. `[[:foo:]]` is no known class name and falls back
// to a nested set of the characters f, o and the colon. `[a&&b]` is empty but legal, and starring
// it still gives the empty matches at 0, 1 and 2.
TEST(RegexMatch, BracketedClasses) {
  run_table({
      {"a]", "a]", {{0, 2}}},
      {"[]a]", "]a", {{0, 1}, {1, 2}}},
      {"[^]a]", "]ab", {{2, 3}}},
      {"[-a]", "-a", {{0, 1}, {1, 2}}},
      {"[-]]", "-]", {{0, 2}}},
      {"[a-c-e]", "d-e", {{1, 2}, {2, 3}}},
      {"[]-a]", "]-a^", {{0, 1}, {1, 2}, {2, 3}}},
      {"[!-[]", "[", {{0, 1}}},
      {"[a--b]", "ab", {{0, 1}}},
      {"[!--]", "!-", {{0, 1}}},
      {"[!-\\-]", "-", {{0, 1}}},
      {"[a&b]", "&", {{0, 1}}},
      {"[a&&&b]", "a&b", {}},
      {"[a&&b]", "ab", {}},
      {"[a&&b]*", "ab", empties({0, 1, 2})},
      {"a[a&&b]|b", "ab", {{1, 2}}},
      {"[^&&]", "x", {{0, 1}}},
      {"[a[]b]]", "]", {{0, 1}}},
      {"[[]]]", "]", {{0, 1}}},
      {"[.]", "a.", {{1, 2}}},
      {"[a-y&&xyz]", "wxyz", {{1, 2}, {2, 3}}},
      {"[0-9--4]", "345", {{0, 1}, {2, 3}}},
      {"[a-g~~b-h]", "abh", {{0, 1}, {2, 3}}},
      {"[a-c&&b-d--c]", "abcd", {{1, 2}}},  // one left-associative level
      {"[ab&&bc]", "abc", {{1, 2}}},
      {"[^a-z&&b]", "ab", {{0, 1}}},
      {"[a-z&&[^aeiou]]", "ab", {{1, 2}}},
      {"[x[^xyz]]", "xyza", {{0, 1}, {3, 4}}},
      {"[^a[^b]]", "ab", {{1, 2}}},
      {"[[:alpha:]]", "a1", {{0, 1}}},
      {"[[:^alpha:]]", "a1", {{1, 2}}},
      {"[[:foo:]]", "f:x", {{0, 1}, {1, 2}}},
      {"[[:alpha]]", "h]", {{0, 1}}},
      {"[:alpha:]", "a:x", {{0, 1}, {1, 2}}},
      {"[[:a]b:]]", "b]", {{0, 2}}},
      {"[[:punct:]]", "a!`~", {{1, 2}, {2, 3}, {3, 4}}},
      {"[[:alpha:]-z]", "-", {{0, 1}}},
      {"[\\d-]", "-5", {{0, 1}, {1, 2}}},
      {"[\\x{D7FF}-\\x{E000}]", "\xED\x9F\xBF\xEE\x80\x80", {{0, 3}, {3, 6}}},
      {"[^\\x{0}-\\x{10FFFF}]", "a", {}},
      {"\\P{Any}", "a", {}},
      {"[^a]", "\n", {{0, 1}}},
      {"\\W", "\n", {{0, 1}}},
      {"(?x)[a b]", " b", {{1, 2}}},
      {"(?x)[ ^ a]", "ab", {{1, 2}}},
      {"(?x)[a - c]", "b", {{0, 1}}},
  });
}

// `\xFF` names the code point U+00FF, so it matches the two bytes C3 BF. Under (?x) a space is
// skipped even inside an escape, but it matters before `?`: `a* ?` takes both a's, so the `?` is a
// second greedy repetition, while `a{2,} ?` stops at two of three a's and so is lazy. Without
// (?x), the `?` in `a{2} ?` makes the literal space optional.
TEST(RegexMatch, EscapesAndVerboseMode) {
  run_table({
      {"\\x41\\u0042\\U00000043\\x{44}", "ABCD", {{0, 4}}},
      {"\\x{000000000000000041}", "A", {{0, 1}}},
      {"\\xFF", "\xC3\xBF", {{0, 2}}},
      {"[\\x80-\\xFF]", "a\xC2\x80\xC3\xBF\xC4\x80", {{1, 3}, {3, 5}}},  // U+0080..U+00FF
      {"(?-u)[\\x00-\\x7F]+", "ab\xC3\xA9" "c", {{0, 2}, {4, 5}}},
      {"\\a\\f\\t\\n\\r\\v", "\a\f\t\n\r\v", {{0, 6}}},
      {"\\.\\*\\ \\#\\-", ".* #-", {{0, 5}}},
      {"(?x)\\x 41", "A", {{0, 1}}},
      {"(?x)\\x4 1", "A", {{0, 1}}},
      {"(?x)\\x{ 4 1 }", "A", {{0, 1}}},
      {"(?x)a b # comment\n c", "abc", {{0, 3}}},
      {"(?x)a\\ b", "a b", {{0, 3}}},
      {"((?x)a b)c d", "abc d", {{0, 5}}},
      {"(?x)a *", "aa", {{0, 2}}},
      {"(?x)a{1 0}", "aaaaaaaaaaa", {{0, 10}}},
      {"(?x)a* ?", "aa", {{0, 2}}},
      {"(?x)a{2,} ?", "aaa", {{0, 2}}},
      {"(?x)\\b{ st art }a", "a", {{0, 1}}},
      {"a{2} ?", "aa", {{0, 2}}},
      {"a{ 2 }", "aaa", {{0, 2}}},
      {"a{2}}", "aa}", {{0, 3}}},
  });
}

// Lengths add up per encoded character: the `\d+` row is 1 + 2 + 4 = 7 bytes. The `(?i)\P{Lu}` row
// fixes the order of steps: Lu is folded first, which brings in the lowercase a, and negated
// afterwards, so neither letter of "aA" is left. Negating first and folding afterwards would match
// both.
TEST(RegexMatch, UnicodeClassesAndProperties) {
  run_table({
      {"\\d+", "1\xD9\xA3\xF0\x9D\x9F\x98", {{0, 7}}},      // 1, ARABIC-INDIC 3, MATHEMATICAL 0
      {"\\w+", "a\xC3\xA9_1\xD9\xA3", {{0, 7}}},
      {"\\s+", "\t \xC2\x85\xE3\x80\x80", {{0, 7}}},        // includes U+0085 and U+3000
      {"(?-u)\\w+", "a\xC3\xA9", {{0, 1}}},
      {".", "\xE2\x98\x83", {{0, 3}}},
      {"\\pL", "\xC3\xA9", {{0, 2}}},
      {"\\p{Greek}", "a\xCE\xB1", {{1, 3}}},
      {"\\p{sc=Greek}\\p{Script:grek}\\P{sc!=Greek}", "\xCE\xB1\xCE\xB1\xCE\xB1", {{0, 6}}},
      {"\\p{Greek}", "\xCD\x82", {}},                        // U+0342: script Inherited
      {"\\p{scx=Greek}", "\xCD\x82", {{0, 2}}},
      {"(?i)\\p{Lu}", "a", {{0, 1}}},
      {"(?i)\\P{Lu}", "aA", {}},
      {"(?i)\\p{Greek}", "\xC2\xB5", {{0, 2}}},              // MICRO SIGN folds with mu
      {"\\p{Greek}", "\xC2\xB5", {}},
  });
}

// Folding is applied to the items of a class before negation and set operators. `(?i)[k&&K]`
// therefore intersects two equal sets and finds k, while `[k&&K]` without the flag is empty.
// Folding maps one character to one character, which is why sharp s does not match "ss". With
// Unicode off, k folds with K but no longer with the Kelvin sign.
TEST(RegexMatch, CaseInsensitivity) {
  run_table({
      {"(?i)^token$", "TOKEN", {{0, 5}}},
      {"(?i)(?m)(?s)^a.b$", "x\nA\nB", {{2, 5}}},
      {"(?i)k", "kK\xE2\x84\xAA", {{0, 1}, {1, 2}, {2, 5}}},  // U+212A KELVIN SIGN
      {"(?i)\xE2\x84\xAA", "k", {{0, 1}}},
      {"(?i-u)k", "kK\xE2\x84\xAA", {{0, 1}, {1, 2}}},
      {"(?i)[a-z]", "\xE2\x84\xAA\xC5\xBF", {{0, 3}, {3, 5}}},  // KELVIN, LONG S
      {"(?i)[^k]", "kK\xE2\x84\xAA", {}},
      {"(?i)[k&&K]", "k", {{0, 1}}},
      {"[k&&K]", "k", {}},
      {"(?i)[\\w--k]", "kK\xE2\x84\xAA", {}},
      {"(?i)[[:upper:]]", "a\xE2\x84\xAA", {{0, 1}, {1, 4}}},
      {"(?i)[[:^lower:]]", "A", {}},
      {"(?i)\xC3\x9F", "\xE1\xBA\x9E", {{0, 3}}},              // sharp s, capital sharp s
      {"(?i)\xC3\x9F", "ss", {}},
      {"(?i)i", "\xC4\xB0\xC4\xB1", {}},                       // dotted / dotless I stay apart
      {"(?i)\xCF\x83", "\xCF\x82\xCE\xA3", {{0, 2}, {2, 4}}},  // sigma forms
  });
}

// Under (?mR) the pair \r\n is one line end, so no anchor holds between its two bytes: in
// "a\r\nb\rc\nd" the line starts are 0, 3, 5 and 7. The last two rows show branch order. `a|\b`
// takes the a, and the boundary at 1 is dropped because it touches that match. `\b|a` prefers the
// empty match at 0, then the one at 1, and does not report the a.
TEST(RegexMatch, AnchorsAndWordBoundaries) {
  run_table({
      {"$", "a\n", {{2, 2}}},
      {"(?m)^", "a\n", empties({0, 2})},
      {"(?m)$", "a\n", empties({1, 2})},
      {"(?m)^", "a\nb\n", empties({0, 2, 4})},
      {"(?mR)^", "a\r\nb\rc\nd", empties({0, 3, 5, 7})},
      {"(?mR)$", "a\r\nb\rc\nd", empties({1, 4, 6, 8})},
      {"(?mR)^$", "\r\n", empties({0, 2})},
      {"(?R).", "\r\n\r\n", {}},
      {"(?sR).", "\r", {{0, 1}}},
      {"(?R)^a$", "a", {{0, 1}}},
      {"^a", "aa", {{0, 1}}},
      {"\\Aa|a\\z", "aaa", {{0, 1}, {2, 3}}},
      {"\\b", "ab cd", empties({0, 2, 3, 5})},
      {"\\B", "ab cd", empties({1, 4})},
      {"\\B", "", empties({0})},
      {"\\b{start}\\w+\\b{end}", "ab, cd", {{0, 2}, {4, 6}}},
      {"\\<\\w+\\>", "ab, cd", {{0, 2}, {4, 6}}},
      {"\\b{start-half}x", "-x ax", {{1, 2}}},
      {"x\\b{end-half}", "xa x-", {{3, 4}}},
      {"\\b{start-half}", "-", empties({0, 1})},
      {"\\b", "\xC3\xA9", empties({0, 2})},
      {"\\b\xC3\xA9\\b", "a\xC3\xA9 b", {}},
      {"(?-u:\\b)\xC3\xA9(?-u:\\b)", "a\xC3\xA9", {}},
      {"(?-u:\\B)", "\xE2\x98\x83", empties({0, 3})},
      {"(?-u)\\B", "a\xE2\x98\x83" "b", {}},
      {"a|\\b", "a", {{0, 1}}},
      {"\\b|a", "a", empties({0, 1})},
  });
}

// An inline flag holds to the end of its group and carries across `|`: in `a(?i)b|c` the c is
// insensitive as well. In `(?:a(?i)b|c)d|e` the flag ends with the group, so C matches but E does
// not. (?U) swaps greedy and lazy, so `a+` takes one a at a time and `a+?` takes all three.
TEST(RegexMatch, FlagScopes) {
  run_table({
      {"a(?i)b|c", "aB C c", {{0, 2}, {3, 4}, {5, 6}}},
      {"x|(?i)y|z", "XYZ", {{1, 2}, {2, 3}}},
      {"(?:a(?i)b|c)d|e", "CdE", {{0, 2}}},
      {"((?i)a)b", "Ab AB", {{0, 2}}},
      {"(?i)a+(?-i)b+", "AaAaAbbBBBb", {{0, 7}}},
      {"a(?i)", "A", {}},
      {"(?i:a)a", "Aa AA", {{0, 2}}},
      {"(?s:.)", "\n", {{0, 1}}},
      {"(?U)a+", "aaa", {{0, 1}, {1, 2}, {2, 3}}},
      {"(?U)a+?", "aaa", {{0, 3}}},
      {"(?U)a?", "a", empties({0, 1})},
      {"(?U)a??", "a", {{0, 1}}},
      {"(?U:a+)a+", "aaa", {{0, 3}}},
  });
}

// Earlier branches win over longer ones: `sam|samwise` stops after three bytes. There are no
// possessive repetitions: `a*+a` is a repeated `a*` that can give back its last a, so it matches
// all of "aaa". In `a||b` on "ab", a matches first; at 1 the empty branch beats b but touches the
// previous match and is skipped, and the search from 2 gives {2, 2}.
TEST(RegexMatch, RepetitionAlternationAndPriority) {
  run_table({
      {"samwise|sam", "samwise", {{0, 7}}},
      {"sam|samwise", "samwise", {{0, 3}}},
      {"a|ab", "ab", {{0, 1}}},
      {"(a|ab)(c|bcd)(d*)", "abcd", {{0, 4}}},
      {"a*?b", "aaab", {{0, 4}}},
      {"a+?", "aaa", {{0, 1}, {1, 2}, {2, 3}}},
      {"a??", "a", empties({0, 1})},
      {"a{2,3}?", "aaaa", {{0, 2}, {2, 4}}},
      {"a{2,3}", "aaaaa", {{0, 3}, {3, 5}}},
      {"a{2,}", "aaaaa", {{0, 5}}},
      {"a{2}{3}", "aaaaaaa", {{0, 6}}},
      {"a*+a", "aaa", {{0, 3}}},
      {"a++b", "aab", {{0, 3}}},
      {"a*??", "aaa", empties({0, 1, 2, 3})},
      {"^*", "abc", empties({0, 1, 2, 3})},
      {"$+", "abc", empties({3})},
      {"\\B{2}", "ab", empties({1})},
      {"(a|)+", "aa", {{0, 2}}},
      {"(|a)+", "aa", empties({0, 1, 2})},
      {"(a*)*", "b", empties({0, 1})},
      {"(a?){2}", "a", {{0, 1}}},
      {"(a){0}b", "ab", {{1, 2}}},
      {"()*", "ab", empties({0, 1, 2})},
      {"", "abc", empties({0, 1, 2, 3})},
      {"", "\xF0\x9F\x92\xA9", empties({0, 4})},
      {"a||b", "ab", {{0, 1}, {2, 2}}},
  });
}

// When an empty match ends where the last match ended, the search is repeated one byte further on.
// `^|a` on "aa" gives {0, 0}, finds the same empty match again, moves to 1 where `^` fails, and
// takes the second a. On a three-byte character the retry from offset 1 lands on 3, since no match
// is reported inside a character.
TEST(RegexMatch, IterationSkipsEmptyMatchesAfterAMatchAndInsideCharacters) {
  run_table({
      {"a*", "baaa", {{0, 0}, {1, 4}}},
      {"a|", "abc", {{0, 1}, {2, 2}, {3, 3}}},
      {"b|", "abc", {{0, 0}, {1, 2}, {3, 3}}},
      {"|b", "abc", empties({0, 1, 2, 3})},
      {"^|a", "aa", {{0, 0}, {1, 2}}},
      {"abc|.*?", "abczzz", {{0, 3}, {4, 4}, {5, 5}, {6, 6}}},
      {"abc|.*?", "abczzabc", {{0, 3}, {4, 4}, {5, 8}}},
      {"x*", "\xE2\x98\x83", empties({0, 3})},
      {"(?:|a)*", "aa", empties({0, 1, 2})},
      {"(?:a|)*", "aa", {{0, 2}}},
  });
}

// find_at gets the whole text plus an offset, not a cut-off tail, so assertions can look at the
// bytes before the start. The spans it returns count from the beginning of the haystack.
TEST(RegexMatch, FindAtSeesTheWholeHaystack) {
  auto re = Regex::compile("^a|\\ba");
  ASSERT_TRUE(re.ok());
  EXPECT_FALSE(re->find_at("aa", 1).has_value());         // neither ^ nor \b holds at 1
  EXPECT_EQ(re->find_at("a a", 1), (Span{2, 3}));
  EXPECT_FALSE(re->find_at("a", 2).has_value());          // start past the end
  auto empty = Regex::compile("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->find_at("\xE2\x98\x83", 1), (Span{3, 3}));  // never inside a character
  auto nul = Regex::compile("a\\x00b");
  ASSERT_TRUE(nul.ok());
  // The explicit length is needed: a view made from the bare literal would end at the NUL and hold
  // just "xa".
  EXPECT_EQ(nul->find_at(std::string_view("xa\0b", 4), 0), (Span{1, 4}));
}

// The haystack and the expected text are std::string so that a row can carry NUL bytes, given with
// an explicit length.
struct ReplaceCase {
  const char* pattern;
  std::string haystack;
  const char* replacement;
  // A row cannot describe a replacement that reproduces the text, because equality is read as the
  // no-match case.
  std::string expected;  // same as haystack means "no match"
};

void run_replace(const std::vector<ReplaceCase>& cases) {
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error().message;
    // A marker value: when nothing matches, replace_all has to return false and leave the output
    // string as it was.
    std::string out = "untouched";
    const bool replaced = re->replace_all(c.haystack, c.replacement, out);
    if (c.expected == c.haystack) {
      EXPECT_FALSE(replaced) << c.pattern;
      EXPECT_EQ(out, "untouched") << c.pattern;
    } else {
      EXPECT_TRUE(replaced) << c.pattern;
      EXPECT_EQ(out, c.expected) << c.pattern << " on " << c.haystack;
    }
  }
}

// In `a*` on "baaac" the empty match at 0, the run 1..4 and the empty match at 5 are replaced. The
// empty match at 4 touches the run and is skipped, so three replacements appear, not four.
TEST(RegexReplaceAll, FollowsTheIterationRule) {
  run_replace({
      {"x*", "ab", "[REDACTED]", "[REDACTED]a[REDACTED]b[REDACTED]"},
      {"a*", "baaac", "[REDACTED]", "[REDACTED]b[REDACTED]c[REDACTED]"},
      {"x*", "\xE2\x98\x83", "-", "-\xE2\x98\x83-"},
      {"\\d+", "card 1234 and 56", "#", "card # and #"},
      {"secret", "no match here", "#", "no match here"},
      {"$", "", "!", "!"},
      {"a", std::string("\0a\0", 3), "b", std::string("\0b\0", 3)},
      {"(?i)token=\\S+", "Token=abc TOKEN=x", "token=***", "token=*** token=***"},
  });
}

// The terminal escape-sequence pattern used for stripping colour codes.
TEST(RegexReplaceAll, StripsTerminalEscapeSequences) {
  // The introducer and a literal `[` are required, then come optional punctuation, an optional
  // list of numbers separated by semicolons, and one final byte. Digits belong to the final set
  // too: of "12345m" the number takes 1234, 5 serves as the final byte, and m stays. `\x9b` is a
  // code point here, so it matches the bytes C2 9B.
  const char* pattern = "[\\x1b\\x9b]\\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]";
  // The literals with "31m" are split after \x9B because a C++ hex escape takes in all the hex
  // digits that follow and would swallow the 31.
  run_replace({
      {pattern, "\x1b[31mred\x1b[0m", "", "red"},
      {pattern, "\x1b[12345m", "", "m"},            // five digits: the sequence ends at the fifth
      {pattern, "\x1b[38;5;196mZ", "", "Z"},
      {pattern, "\xC2\x9B" "31m", "", "\xC2\x9B" "31m"},  // U+009B without "[" stays
      {pattern, "\x1b", "", "\x1b"},                 // lone ESC stays
      {pattern, "a\x1b[?25lb\x1b[2Jc", "", "abc"},
      {pattern, "\xC2\x9B[1m!", "", "!"},            // U+009B followed by "[" is a sequence
  });
}

}  // namespace
}  // namespace talvern::regex
