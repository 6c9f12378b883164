// Which patterns compile and which are refused (and why): syntax errors,
// translation errors, the nest limit and the size cap.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "regex/regex.h"

namespace talvern::regex {
namespace {

// One pattern with its expected outcome. When an error is expected, its kind has to match too, so
// a pattern refused for another reason fails the test.
struct CompileCase {
  const char* pattern;
  std::optional<ErrorKind> error;  // nullopt: must compile
};

// Text for failure messages. The error is read only when the result holds one, and the kind
// appears as its integer value.
std::string describe(const Result<Regex, Error>& r) {
  return r.ok() ? "compiled" : "rejected (kind " + std::to_string(int(r.error().kind)) + "): " + r.error().message;
}

// The ASSERT leaves this function before r.error() is read on a pattern that compiled. It returns
// from here alone, so the caller's loop goes on to the next case and one run reports all
// mismatches.
void check(const CompileCase& c) {
  const auto r = Regex::compile(c.pattern);
  if (!c.error) {
    EXPECT_TRUE(r.ok()) << c.pattern << " " << describe(r);
  } else {
    ASSERT_FALSE(r.ok()) << c.pattern << " should be rejected";
    EXPECT_EQ(r.error().kind, *c.error) << c.pattern << " " << describe(r);
  }
}

// Short name for the most frequent expectation, to keep the tables readable.
constexpr auto kSyntax = ErrorKind::Syntax;

// Besides refusing, the table fixes which error wins. `\p{Foo}(` reports the unclosed group
// although the unknown property stands before it, because the whole pattern is parsed before any
// translation. Among translation errors the leftmost is reported, as the two orders of `\p{Foo}`
// and `(?-u:\xFF)` show.
TEST(RegexCompile, AcceptsOrRejectsAsTheDialectSays) {
  // Some rows sit next to their limits. 4294967296 is one more than 32 bits hold, 110000 is one
  // past the last code point, and D800 is a surrogate. `\b{5}` is an ordinary repetition of `\b`,
  // but `\b{foo}` is read as a boundary name and refused. With Unicode off, `\xFF` is a raw byte
  // and cannot yield valid UTF-8, while the braced `\x{FF}` is still a code point and compiles;
  // inside brackets the braced form is refused as well.
  const CompileCase cases[] = {
      // The first four are the classic trio plus a control.
      {"(?=x)", kSyntax},
      {"(a)\\1", kSyntax},
      {"(", kSyntax},
      {"a", std::nullopt},
      // Look-around, back-references and other unsupported constructs.
      {"(?!a)", kSyntax}, {"(?<=a)", kSyntax}, {"(?<!a)", kSyntax}, {"(?x)( ?=a)", kSyntax},
      {"\\0", kSyntax}, {"\\8", kSyntax}, {"(?P=n)", kSyntax}, {"\\k<n>", kSyntax}, {"\\g1", kSyntax},
      {"(?>a)", kSyntax}, {"(?#c)", kSyntax}, {"(?(a)b)", kSyntax}, {"(?1)", kSyntax}, {"(?&n)", kSyntax},
      {"(?|a)", kSyntax},
      // Escapes.
      {"\\Q", kSyntax}, {"\\E", kSyntax}, {"\\Z", kSyntax}, {"\\G", kSyntax}, {"\\K", kSyntax},
      {"\\R", kSyntax}, {"\\X", kSyntax}, {"\\h", kSyntax}, {"\\e", kSyntax}, {"\\cA", kSyntax},
      {"\\N", kSyntax}, {"\\\xC3\xA9", kSyntax}, {"\\", kSyntax}, {"\\x", kSyntax}, {"\\x4", kSyntax},
      {"\\u12", kSyntax}, {"\\x{41", kSyntax}, {"\\p", kSyntax}, {"\\p{L", kSyntax}, {"\\xg1", kSyntax},
      {"\\x4g", kSyntax}, {"\\x{ 41}", kSyntax}, {"\\x{-1}", kSyntax}, {"\\uZ", kSyntax}, {"\\x{}", kSyntax},
      {"\\U{}", kSyntax}, {"\\x{110000}", kSyntax}, {"\\x{D800}", kSyntax}, {"\\uD800", kSyntax},
      {"\\U00110000", kSyntax}, {"\\x{FFFFFFFFF}", kSyntax}, {"\\p\\", kSyntax},
      // Classes.
      {"[", kSyntax}, {"[a", kSyntax}, {"[]", kSyntax}, {"[^]", kSyntax}, {"(?x)[a#c", kSyntax},
      {"(?x)[ ]b", kSyntax}, {"[\\b]", kSyntax}, {"[\\A]", kSyntax}, {"[\\<]", kSyntax},
      {"[\\b{start}]", kSyntax}, {"[a-\\d]", kSyntax}, {"[\\w-a]", kSyntax}, {"[a-\\pL]", kSyntax},
      {"[\\d-\\w]", kSyntax}, {"[z-a]", kSyntax}, {"[a-&]", kSyntax}, {"[a-[:alpha:]]", kSyntax},
      {"[a-&&b]", kSyntax}, {"[[-a]", kSyntax},
      // Groups, names and flags.
      {"(a", kSyntax}, {"(?", kSyntax}, {"(?:a", kSyntax}, {"(?<n>", kSyntax}, {"a)", kSyntax},
      {")", kSyntax}, {"(?P<>a)", kSyntax}, {"(?<1a>a)", kSyntax}, {"(?<a-b>x)", kSyntax},
      {"(?<a b>x)", kSyntax}, {"(?<a", kSyntax}, {"(?P<a", kSyntax}, {"(?<n>a)(?<n>b)", kSyntax},
      {"(?<n>a)(?P<n>b)", kSyntax}, {"(?z)", kSyntax}, {"(?-)", kSyntax}, {"(?i-)", kSyntax},
      {"(?i-:a)", kSyntax}, {"(?-:a)", kSyntax}, {"(?--i)", kSyntax}, {"(?-i-s)", kSyntax},
      {"(?ii)", kSyntax}, {"(?i-i)", kSyntax}, {"(?i", kSyntax}, {"(?-", kSyntax}, {"(?)", kSyntax},
      {"(?x)(? i)", kSyntax}, {"(?x i)", kSyntax},
      // Repetitions.
      {"*", kSyntax}, {"+a", kSyntax}, {"?a", kSyntax}, {"a|*", kSyntax}, {"(*)", kSyntax},
      {"(|{2})", kSyntax}, {"(?i)*", kSyntax}, {"(?m){1,1}", kSyntax}, {"{2}", kSyntax},
      {"a{", kSyntax}, {"a{2", kSyntax}, {"a{2,", kSyntax}, {"a{2,3", kSyntax}, {"a{1 0}", kSyntax},
      {"a{2,3,4}", kSyntax}, {"a{2.0}", kSyntax}, {"a{2}{", kSyntax}, {"a{}", kSyntax}, {"a{ }", kSyntax},
      {"a{,5}", kSyntax}, {"a{,}", kSyntax}, {"a{x}", kSyntax}, {"a{+2}", kSyntax}, {"a{2, }", kSyntax},
      {"a{4294967296}", kSyntax}, {"a{3,2}", kSyntax},
      // Special word boundaries.
      {"\\b{start", kSyntax}, {"\\b{st4rt}", kSyntax}, {"\\b{foo}", kSyntax}, {"\\b{START}", kSyntax},
      {"\\b{-}", kSyntax}, {"\\b{", kSyntax}, {"\\B{start}", kSyntax}, {"\\b{,3}", kSyntax},
      {"\\b{}", kSyntax}, {"(?x)\\b {start}", kSyntax},
      // Properties.
      {"\\p{Foo}", ErrorKind::PropertyNotFound}, {"\\pX", ErrorKind::PropertyNotFound},
      {"\\p{IsC}", ErrorKind::PropertyNotFound}, {"\\p{Age}", ErrorKind::PropertyNotFound},
      {"\\p{Script}", ErrorKind::PropertyNotFound}, {"\\p{}", ErrorKind::PropertyNotFound},
      {"\\p{foo=bar}", ErrorKind::PropertyNotFound}, {"\\p{sc=Foo}", ErrorKind::ValueNotFound},
      {"\\p{gc=Cs}", ErrorKind::ValueNotFound}, {"\\p{Age=6}", ErrorKind::ValueNotFound},
      {"\\p{Alphabetic=Yes}", ErrorKind::ValueNotFound}, {"\\p{Block=Greek}", ErrorKind::ValueNotFound},
      // Unicode mode off in a pattern whose matches must be valid UTF-8.
      {"(?-u)\\pL", ErrorKind::UnicodeNotAllowed}, {"(?-u)[\\pL]", ErrorKind::UnicodeNotAllowed},
      {"(?-u)[\xC3\xA9]", ErrorKind::UnicodeNotAllowed}, {"(?-u)[\\x{FF}]", ErrorKind::UnicodeNotAllowed},
      {"(?-u)\\xFF", ErrorKind::InvalidUtf8}, {"(?-u:\\xFF)", ErrorKind::InvalidUtf8},
      {"(?-u)[\\xFF]", ErrorKind::InvalidUtf8}, {"(?-u).", ErrorKind::InvalidUtf8},
      {"(?s-u).", ErrorKind::InvalidUtf8}, {"(?-u)[^a]", ErrorKind::InvalidUtf8},
      {"(?-u)\\W", ErrorKind::InvalidUtf8}, {"(?-u)\\D", ErrorKind::InvalidUtf8},
      {"(?-u)\\S", ErrorKind::InvalidUtf8}, {"(?-u)[[:^alpha:]]", ErrorKind::InvalidUtf8},
      {"(?-u)[[:^alpha:]&&[0-9]]", ErrorKind::InvalidUtf8}, {"(?-u)[a&&[^b]]", ErrorKind::InvalidUtf8},
      {"(?-u)[\\W&&a]", ErrorKind::InvalidUtf8},
      // The first failing phase reports.
      {"\\p{Foo}(", kSyntax}, {"\\p{Foo}(?-u:\\xFF)", ErrorKind::PropertyNotFound},
      {"(?-u:\\xFF)\\p{Foo}", ErrorKind::InvalidUtf8},
      // Valid although often assumed not to be.
      {"[a&&b]", std::nullopt}, {"a**", std::nullopt}, {"a*+", std::nullopt}, {"a*??", std::nullopt},
      {"^*", std::nullopt}, {"(?R)", std::nullopt}, {"\\b{5}", std::nullopt}, {"()", std::nullopt},
      {"(?:)", std::nullopt}, {"(|)", std::nullopt}, {"((?i))", std::nullopt}, {"a]", std::nullopt},
      {"a}", std::nullopt}, {"\\<", std::nullopt}, {"\\>", std::nullopt}, {"(?-u)\xC3\xA9", std::nullopt},
      {"(?-u:\\B)", std::nullopt}, {"(?-u)\\x{FF}", std::nullopt}, {"\\P{Any}", std::nullopt},
      {"[^\\x{0}-\\x{10FFFF}]", std::nullopt}, {"(?-u)[[:alpha:]&&a-f]", std::nullopt},
      {"(?<a1>a)", std::nullopt}, {"(?<_>a)", std::nullopt}, {"(?<a.b[c]>x)", std::nullopt},
      {"(?<\xC3\xA9>x)", std::nullopt}, {"(?<a>x)(?<A>y)", std::nullopt}, {"(?ismxRUu)", std::nullopt},
      {"(?i-s)", std::nullopt}, {"(?-i)", std::nullopt}, {"a{ 2 }", std::nullopt}, {"a{2 , 3}", std::nullopt},
      {"a{2 ,}", std::nullopt}, {"(?x)a{2, }", std::nullopt}, {"a{00002}", std::nullopt},
      {"a{2}}", std::nullopt}, {"[&&]", std::nullopt}, {"[~~]", std::nullopt}, {"[&&&&]", std::nullopt},
      {"\\pL", std::nullopt}, {"\\p{Greek}", std::nullopt}, {"\\p{sc=Grek}", std::nullopt},
      {"\\P{scx!=Greek}", std::nullopt}, {"(?x)\\p L", std::nullopt}, {"\\x{000000000000000041}", std::nullopt},
      {"(?x)\\x{ 4 1 }", std::nullopt}, {"(?x)a* ?", std::nullopt}, {"\\ ", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

// Under (?-u) a byte escape of 80 or above inside brackets is refused as it
// is read, even where negation or a set operator would leave only ASCII;
// the same escape means a code point with Unicode on.
TEST(RegexCompile, HighByteEscapeInAClassUnderUnicodeOffIsRefusedWhereverItStands) {
  // The kind expected wherever a raw byte of 80 or above is met first inside brackets.
  constexpr auto kUtf8 = ErrorKind::InvalidUtf8;
  // What counts is the escape as written, not the resulting set: `[a&&\x80]` would be empty and
  // `[a--\x80]` just a, yet both are refused. 7F is the highest byte accepted. The flag in force
  // at the bracket decides, so in `(?-u)[\x00-\x7F](?u)[\xFF]` the second class is read with
  // Unicode on and compiles.
  const CompileCase cases[] = {
      // Negation or a set operation would leave an ASCII-only set.
      {"(?-u)[a&&\\x80]", kUtf8}, {"(?-u)[a--\\x80]", kUtf8}, {"(?-u)[^\\x00-\\xFF]", kUtf8},
      {"(?-u)[^\\x80-\\xFF]", kUtf8}, {"(?-u)[\\x00-\\xFF&&a-z]", kUtf8}, {"(?i-u)[\\x80&&a]", kUtf8},
      // Plain items, range ends, nested classes and set operands.
      {"(?-u)[\\x80]", kUtf8}, {"(?-u)[a~~\\x80]", kUtf8}, {"(?-u)[a--[\\x80]]", kUtf8},
      {"(?-u)[a-\\xFF&&b]", kUtf8}, {"(?-u)[[[\\xFF]]--[\\x00-\\xFF]]", kUtf8},
      {"(?-u:[^\\xC0])", kUtf8}, {"(?u)a(?-u)[\\x7F\\x80&&a]", kUtf8},
      // Refused in pattern order: the escape before a Unicode item reports first.
      {"(?-u)[\\x80\\pL]", kUtf8}, {"(?-u)[\\pL\\x80]", ErrorKind::UnicodeNotAllowed},
      // A syntax error still comes first.
      {"(?-u)[\\x80](", kSyntax},
      // Accepted: ASCII escapes under (?-u), and any escape with Unicode on.
      {"(?-u)[\\x00-\\x7F]", std::nullopt}, {"(?-u)[a-z&&[:alpha:]]", std::nullopt},
      {"(?-u)[\\x7F&&\\x00-\\x7F]", std::nullopt}, {"[\\x80-\\xFF]", std::nullopt},
      {"[^\\x80-\\xFF]", std::nullopt}, {"(?i)[\\x80&&a]", std::nullopt},
      {"(?-u)(?u:[\\x80])", std::nullopt}, {"(?-u)[\\x00-\\x7F](?u)[\\xFF]", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

// Joins n copies of s, so repeat("(", 3) is "(((". A count of zero or less gives the empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The limit is 250 levels, tested on both sides. Groups, repetitions, brackets, concatenations,
// alternations and class unions each add one. 249 groups around "ab" make 249 + 1 = 250 and pass,
// and one group more fails. Each `(?:a|` adds a group and an alternation, so 125 of them reach 250
// and 126 reach 252. Chained `&&` nests one level per operator, hence 300 of them fail. The 300
// `(?i)` items stand side by side in a single concatenation and do not nest.
TEST(RegexCompile, NestLimitCountsEveryNestingNode) {
  struct {
    std::string pattern;
    bool compiles;
  } cases[] = {
      {repeat("(", 250) + "a" + repeat(")", 250), true},
      {repeat("(", 251) + "a" + repeat(")", 251), false},
      {repeat("(?:", 251) + "a" + repeat(")", 251), false},
      {repeat("(", 249) + "ab" + repeat(")", 249), true},  // the concatenation is a level
      {repeat("(", 250) + "ab" + repeat(")", 250), false},
      {"a" + repeat("*", 250), true},
      {"a" + repeat("*", 251), false},
      {repeat("[", 250) + "a" + repeat("]", 250), true},
      {repeat("[", 250) + "ab" + repeat("]", 250), false},  // so is a union of two items
      {repeat("(?:a|", 125) + "b" + repeat(")", 125), true},
      {repeat("(?:a|", 126) + "b" + repeat(")", 126), false},
      {"[a" + repeat("&&a", 300) + "]", false},
      {repeat("(?i)", 300) + "a", true},
  };
  for (const auto& c : cases) {
    const auto r = Regex::compile(c.pattern);
    // Shows the first 40 bytes and the total length, since the repeated patterns are too long to
    // read in a message.
    EXPECT_EQ(r.ok(), c.compiles) << c.pattern.substr(0, 40) << "... (" << c.pattern.size() << " bytes)";
    // The error can be read only if compilation failed. A pattern that compiled against
    // expectation has already been reported by the comparison above.
    if (!c.compiles && !r.ok()) {
      EXPECT_EQ(r.error().kind, ErrorKind::NestLimit) << c.pattern.substr(0, 40);
    }
  }
}

// Parsing must not use stack in proportion to the input: an overflow would end the whole test
// program instead of failing one expectation.
TEST(RegexCompile, HostileNestingFailsWithoutExhaustingTheStack) {
  // Nothing closes these groups, so the syntax error is reported although the depth is far beyond
  // the nest limit.
  const auto open = Regex::compile(repeat("(", 100000));
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().kind, ErrorKind::Syntax);

  // With the closing brackets added the syntax is valid, and the same depth now reports the nest
  // limit.
  const auto balanced = Regex::compile(repeat("(", 100000) + repeat(")", 100000));
  ASSERT_FALSE(balanced.ok());
  EXPECT_EQ(balanced.error().kind, ErrorKind::NestLimit);

  // For brackets and stacked repetitions it is enough that compilation fails; the kind of error is
  // left open.
  EXPECT_FALSE(Regex::compile(repeat("[", 100000)).ok());
  EXPECT_FALSE(Regex::compile("a" + repeat("*", 100000)).ok());
}

// The cap works on the expanded size, not the pattern length. Seven nested `{5}` make 5^7 = 78125
// copies of a and fit, while `a{10000}{10000}` would make 100 million. The cost of one copy counts
// too: `(?:\pL{100}){100}` is just 10000 copies but is refused, as a Unicode class takes many more
// states than a single letter. A huge count is accepted on items that can match only the empty
// text, such as `(?:^$){4294967295}`.
TEST(RegexCompile, SizeCapRejectsHugeExpansionsQuickly) {
  const CompileCase cases[] = {
      {"a{1000}", std::nullopt},
      {"\\w{100}", std::nullopt},
      {"a{5}{5}{5}{5}{5}{5}{5}", std::nullopt},
      {"\\b{1000000}", std::nullopt},  // empty-only repetitions are clamped
      {"(?:){4294967295}", std::nullopt},
      {"(?:^$){4294967295}", std::nullopt},
      {"a{10000}{10000}", ErrorKind::SizeLimit},
      {"\\w{1000}{1000}", ErrorKind::SizeLimit},
      {"a{4294967295}", ErrorKind::SizeLimit},
      {"[a&&b]{1000000}", ErrorKind::SizeLimit},  // an empty class still costs a state
      {"(?:\\pL{100}){100}", ErrorKind::SizeLimit},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace talvern::regex
