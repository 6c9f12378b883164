// Escape removal, the length cap and redaction, case tables first, then the
// order of the steps and the two WalkContext forms.
#include "sanitize/string_sanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace talvern::sanitize {
namespace {

using testing::add_redact_patterns;
using testing::make_config;

struct Case {
  std::string input;
  std::string expected;
};

TEST(StripAnsi, RemovesExactlyTheEscapeSequences) {
  const std::vector<Case> cases = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b[38;5;196mZ", "Z"},
      {"\x1b[?25l", ""},
      {"\x1b[K", ""},
      {"\x1b[;;H", ""},
      {"a\x1b[31mb\xc2\x9b[1mc", "abc"},               // both introducers
      {"\xc2\xa9\x1b[0m\xe2\x9b\x84", "\xc2\xa9\xe2\x9b\x84"},  // C2 and 9B inside other characters
      {"\x1b\x1b[0m", "\x1b"},                         // a failed start does not hide the next one
      // At most four digits per number: the next digit is the final character.
      {"\x1b[12345m", "m"},
      {"\x1b[12345678m", "678m"},
      {"\x1b[1;23456m", "m"},
      // No final character after the numbers: the last digit taken serves as one.
      {"\x1b[1234", ""},
      {"\x1b[31;5", ""},
      {"\x1b[12;", ";"},
      {"\x1b[1;2;x", ";x"},
      {"\x1b[1;;;", ";;;"},
      {"\x1b[31;x", ";x"},
      {"\x1b[;5", ""},  // ";" belongs to the prefix run, "5" is the final character
      // Not sequences.
      {"\xc2\x9b" "31m", "\xc2\x9b" "31m"},
      {"\x1b]0;title\x07", "\x1b]0;title\x07"},
      {"\x1b", "\x1b"},
      {"\x1b[", "\x1b["},
      {"\x1b[(", "\x1b[("},
      {"\x1b[?;", "\x1b[?;"},
      {"", ""},
      {std::string("a\0\x1b[0mb", 7), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_ansi(c.input), c.expected) << ::testing::PrintToString(c.input);
  }
}

TEST(StripAnsi, ToVariantReportsUnchangedWithoutTouchingOutput) {
  std::string out = "keep";
  EXPECT_FALSE(strip_ansi_to("plain \xc2\xa9 text", out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(strip_ansi_to("\x1b[1mbold", out));
  EXPECT_EQ(out, "bold");
}

TEST(FindAnsiEscape, ReportsSpansFromAnOffset) {
  const std::string text = "ab\x1b[1mcd\xc2\x9b[2Jef";
  EXPECT_EQ(find_ansi_escape(text, 0), (regex::Span{2, 6}));
  EXPECT_EQ(find_ansi_escape(text, 3), (regex::Span{8, 13}));
  EXPECT_EQ(find_ansi_escape(text, 13), std::nullopt);
  EXPECT_EQ(find_ansi_escape(text, text.size() + 1), std::nullopt);
}

struct CapCase {
  std::uint64_t max;
  std::string input;
  std::string expected;
};

TEST(SanitizeString, CapsByteLengthOnACharacterBoundary) {
  const std::vector<CapCase> cases = {
      {10, "abcdefghijk", "abcdefg..."},
      {10, "abcdefghij", "abcdefghij"},
      {5, "a\xc3\xa9\xe2\x82\xac" "xyz", "a..."},  // "aé€xyz": cut inside "é" moves back
      {4, "\xe2\x82\xac\xe2\x82\xac", "..."},      // back to 0
      {3, "abcd", "..."},
      {3, "abc", "abc"},
      {2, "abc", "..."},
      {0, "x", "..."},
      {0, "", ""},
      // The length is measured after escape removal.
      {5, "\x1b[31mab\x1b[0m", "ab"},
      {7, "\x1b[1mabcdefghij", "abcd..."},
  };
  for (const CapCase& c : cases) {
    const auto config = make_config(c.max, true);
    EXPECT_EQ(sanitize_string(WalkContext::masked(config), c.input), c.expected)
        << "max " << c.max << " input " << ::testing::PrintToString(c.input);
  }
}

struct RedactCase {
  std::uint64_t max;
  std::vector<std::string_view> patterns;
  std::string input;
  std::string expected;
};

TEST(SanitizeString, RedactsAfterTheCutPatternByPattern) {
  const std::vector<RedactCase> cases = {
      {300, {"\\d{4}"}, "card 1234 and 5678", "card [REDACTED] and [REDACTED]"},
      // Each pattern runs on the previous one's output.
      {300, {"secret", "REDACTED"}, "my secret", "my [[REDACTED]]"},
      {300, {"REDACTED", "secret"}, "my secret", "my [REDACTED]"},
      // Empty matches: none right after a match, none inside a character.
      {300, {"x*"}, "ab", "[REDACTED]a[REDACTED]b[REDACTED]"},
      {300, {"a*"}, "baaac", "[REDACTED]b[REDACTED]c[REDACTED]"},
      {300, {"x*"}, "\xc3\xa9", "[REDACTED]\xc3\xa9[REDACTED]"},
      // A match in the kept part is replaced, past the cap; a split one is gone.
      {10, {"abc"}, "abcdefghijklmn", "[REDACTED]defg..."},
      {10, {"ghij"}, "abcdefghijk", "abcdefg..."},
      // Escapes go first, so a sequence cannot hide a match.
      {300, {"ab"}, "a\x1b[0mb", "[REDACTED]"},
      {300, {"zzz"}, "no match here", "no match here"},
  };
  for (const RedactCase& c : cases) {
    auto config = make_config(c.max, true);
    ASSERT_TRUE(add_redact_patterns(config, c.patterns));
    EXPECT_EQ(sanitize_string(WalkContext::masked(config), c.input), c.expected)
        << ::testing::PrintToString(c.input);
  }
}

// The configuration's pattern set in use: the same texts as pattern by
// pattern, chains through the replacement's own text included.
TEST(SanitizeString, PatternSetRedactsAsPatternByPattern) {
  const std::vector<RedactCase> cases = {
      {300, {"secret", "REDACTED"}, "my secret", "my [[REDACTED]]"},
      {300, {"zzz", "\\d{16}", "ED\\]"}, "my 1234567812345678", "my [REDACT[REDACTED]"},
      {300, {"\\d{16}", "x*"}, "ab", "[REDACTED]a[REDACTED]b[REDACTED]"},
      {10, {"abc", "efg"}, "abcdefghijklmn", "[REDACTED]d[REDACTED]..."},
      {300, {"@", "\\d{16}"}, "no match, 123", "no match, 123"},
  };
  for (const RedactCase& c : cases) {
    auto config = make_config(c.max, true);
    ASSERT_TRUE(add_redact_patterns(config, c.patterns));
    config.redactPatternSet = regex::RegexSet::build(config.redactPatterns);
    const auto ctx = WalkContext::masked(config);
    ASSERT_EQ(ctx.redactPatternSet, &config.redactPatternSet);
    EXPECT_EQ(sanitize_string(ctx, c.input), c.expected) << ::testing::PrintToString(c.input);
  }
}

TEST(SanitizeString, PatternsNeedSanitizeAndTheMaskedContext) {
  auto on = make_config(10, true);
  auto off = make_config(10, false);
  ASSERT_TRUE(add_redact_patterns(on, {"secret"}));
  ASSERT_TRUE(add_redact_patterns(off, {"secret"}));
  const std::string input = "secret\x1b[0m-and-more";
  EXPECT_EQ(sanitize_string(WalkContext::masked(on), input), "[REDACTED]-...");
  // Escape removal and the cap stay in force without redaction.
  EXPECT_EQ(sanitize_string(WalkContext::masked(off), input), "secret-...");
  EXPECT_EQ(sanitize_string(WalkContext::raw(on), input), "secret-...");
}

TEST(SanitizeString, ToVariantWritesOnlyWhenAStepChangedTheText) {
  auto config = make_config(8, true);
  ASSERT_TRUE(add_redact_patterns(config, {"zzz"}));
  const auto ctx = WalkContext::masked(config);
  std::string out = "keep";
  EXPECT_FALSE(sanitize_string_to(ctx, "short", out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(sanitize_string_to(ctx, "a zzz b", out));
  EXPECT_EQ(out, "a [REDACTED] b");
  EXPECT_TRUE(sanitize_string_to(ctx, "much too long", out));
  EXPECT_EQ(out, "much ...");
}

// Short texts are first looked over for a sequence's first byte; an ESC or
// U+009B in any eight-byte word of them (the last, overlapping one too)
// still leads to its removal, and other C2 characters are plain text.
TEST(SanitizeString, ShortTextsWithAnIntroducerAnywhereLoseTheSequence) {
  auto config = make_config(1000, true);
  ASSERT_TRUE(add_redact_patterns(config, {"zzz"}));
  const auto ctx = WalkContext::masked(config);
  const std::string pad(60, 'p');
  const Case cases[] = {
      {"\x1b[1m", ""},
      {"ab\xc2\x9b[1m", "ab"},
      {"ab\xc2\x9b" "1m", "ab\xc2\x9b" "1m"},          // no '[': text
      {"abcdefgh\x1b[1m", "abcdefgh"},                 // in the last word only
      {"abcdefghijkl\xc2\x9b[2Jx", "abcdefghijklx"},  // over two words
      {pad + "\x1b[m", pad},                           // 64 bytes
      {pad + "abc\x1b[m", pad + "abc"},                // past the short texts
      {"caf\xc3\xa9 \xc2\xa9 2024", "caf\xc3\xa9 \xc2\xa9 2024"},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    bool redacted = true;
    const bool changed = sanitize_string_to(ctx, c.input, out, redacted, true);
    EXPECT_EQ(changed ? out : c.input, c.expected) << ::testing::PrintToString(c.input);
    EXPECT_EQ(changed, c.expected != c.input) << ::testing::PrintToString(c.input);
    EXPECT_FALSE(redacted);
  }
}

TEST(WalkContext, MaskedTakesEverythingRawOnlyTheLimits) {
  auto config = make_config(42, true);
  config.sensitiveFieldSet.insert("password");
  ASSERT_TRUE(add_redact_patterns(config, {"a", "b"}));
  ASSERT_TRUE(testing::add_rule(config, "card", testing::spec(0, 4)));

  const auto masked = WalkContext::masked(config);
  EXPECT_EQ(&masked.config, &config);
  EXPECT_EQ(&masked.sensitiveFields, &config.sensitiveFieldSet);
  EXPECT_EQ(masked.redactPatterns.size(), 2u);
  EXPECT_EQ(masked.maskingRules.size(), 1u);

  const auto raw = WalkContext::raw(config);
  EXPECT_EQ(&raw.config, &config);
  EXPECT_TRUE(raw.sensitiveFields.empty());
  EXPECT_TRUE(raw.redactPatterns.empty());
  EXPECT_TRUE(raw.maskingRules.empty());
  // One empty set for the whole process.
  const auto other = make_config(1, false);
  EXPECT_EQ(&WalkContext::raw(other).sensitiveFields, &raw.sensitiveFields);
}

}  // namespace
}  // namespace talvern::sanitize
