// Masking by a rule's spec (the table of the masking rules), key
// classification by sensitive names and by rules, and the entry helper.
#include "sanitize/field_masking.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "sanitize/string_sanitizer.h"

namespace talvern::sanitize {
namespace {

using testing::add_redact_patterns;
using testing::add_rule;
using testing::make_config;
using testing::spec;

// Larger than the length of any value, for cases where the kept ends cover everything and the
// value must come back whole.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Here start and end count digits, and other characters pass through without using up the counts.
// In "+1 (555) 123-4567" with (1, 2) there are 11 digits: the first and the last two stay, the
// eight between are masked. The scope name is matched exactly, so the table's "Digits" masks
// letters too.
config::MaskSpec digits(std::uint64_t start, std::uint64_t end) {
  auto s = spec(start, end);
  s.scope = "digits";
  return s;
}
// Start and end apply only to the part before the delimiter. For "ALICE-2024/branch-7" with (1,
// 0), that part has ten characters: A stays and nine are masked.
config::MaskSpec keep_after(std::string delimiter, std::uint64_t start, std::uint64_t end) {
  auto s = spec(start, end);
  s.keepAfter = std::move(delimiter);
  return s;
}
// Takes the spec by value so that it can wrap any of the other builders. The mask string is
// written whole for each masked character, so "ab" makes the result longer than the input.
config::MaskSpec with_mask(config::MaskSpec s, std::string mask) {
  s.maskChar = std::move(mask);
  return s;
}
// Sets the other options as well, to show that redact overrides them: the result is the fixed text
// even for an empty value.
config::MaskSpec redacting() {
  auto s = spec(1, 1);
  s.redact = true;
  s.scope = "digits";
  s.keepAfter = "-";
  return s;
}

struct MaskCase {
  std::string value;
  config::MaskSpec spec;
  std::string expected;
};

TEST(ApplyMaskRule, MasksBySpec) {
  // The cap shortens only longer runs: with (0, 4, false) the 16 digits have 12 to mask and get 8
  // stars, while "abcdef" with (0, 2, false) has 4 and gets 4. When start plus end reaches the
  // length, nothing is masked, as with "abc" and (2, 2).
  const std::vector<MaskCase> cases = {
      // The reference table.
      {"1234567812345678", spec(0, 4, true), "************5678"},
      {"1234567812345678", spec(0, 4, false), "********5678"},
      {"1234-5678-1234-5678", digits(0, 4), "****-****-****-5678"},
      {"+1 (555) 123-4567", digits(1, 2), "+1 (***) ***-**67"},
      {"ALICE-2024/branch-7", keep_after("/", 1, 0), "A*********/branch-7"},
      {"abc", spec(2, 2), "abc"},
      {"abc", redacting(), "[REDACTED]"},
      // Whole-value scope: counts in characters, cap of 8 masks only without preserveLength.
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "abc", spec(0, 3, true), "***abc"},
      {"\xf0\x9f\x98\x80\xc3\xa9\xe2\x82\xac" "x", spec(1, 1, true), "\xf0\x9f\x98\x80**x"},
      {"abcdef", spec(0, 2, false), "****ef"},
      {"abcdef", spec(10, 0), "abcdef"},
      {"abcdef", spec(kMax, kMax), "abcdef"},
      {"abcdef", spec(0, kMax), "abcdef"},
      {"12ab", [] { auto s = spec(0, 0); s.scope = "Digits"; return s; }(), "****"},
      // Digits scope: only ASCII digits, no cap, maskChar per digit.
      {"no digits", digits(0, 0), "no digits"},
      {"\xd9\xa3\xd9\xa3", digits(0, 0), "\xd9\xa3\xd9\xa3"},  // Arabic-Indic digits stay
      {"123456789012", [] { auto s = digits(0, 0); s.preserveLength = false; return s; }(),
       "************"},
      {"12-34", with_mask(digits(1, 0), "ab"), "1ab-abab"},
      {"1\xc3\xa9" "2", digits(kMax, kMax), "1\xc3\xa9" "2"},
      // keepAfter: first occurrence, delimiter kept; absent masks all; empty keeps all.
      {"a:b:c", keep_after(":", 0, 0), "*:b:c"},
      {"nobody", keep_after("/", 0, 0), "******"},
      {"secret", keep_after("", 0, 0), "secret"},
      {"12/34", [] { auto s = digits(0, 0); s.keepAfter = "/"; return s; }(), "**/34"},
      // maskChar of any length.
      {"abc", with_mask(spec(0, 0), "#*"), "#*#*#*"},
      {"abc", with_mask(spec(0, 0), ""), ""},
      {"abcd", with_mask(spec(1, 1), ""), "ad"},
      {"anything", config::MaskSpec::all_zero(), ""},
      // The empty value.
      {"", spec(0, 4), ""},
      {"", digits(1, 1), ""},
      {"", redacting(), "[REDACTED]"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(apply_mask_rule(c.value, c.spec), c.expected) << ::testing::PrintToString(c.value);
  }
}

struct KeyCase {
  std::string key;
  KeyClass::Kind expected;
};

// Also asks a KeyClassCache, twice per key, which must answer as
// classify_key does.
void expect_kinds(const WalkContext& ctx, const std::vector<KeyCase>& cases) {
  // One cache serves both rounds, so the second can meet remembered answers. It is made anew per
  // call because an answer holds only for the context it was computed under.
  KeyClassCache cache(ctx);
  for (int round = 0; round < 2; ++round) {
    for (const KeyCase& c : cases) {
      const KeyClass direct = classify_key(ctx, c.key);
      EXPECT_EQ(direct.kind, c.expected) << ::testing::PrintToString(c.key);
      const KeyClass cached = cache.classify(c.key);
      EXPECT_EQ(cached.kind, direct.kind) << "cached " << ::testing::PrintToString(c.key);
      // The kind alone is not enough: two rules share the kind Rule but may mask differently, so
      // the pointers must match too.
      EXPECT_EQ(cached.rule, direct.rule) << "cached " << ::testing::PrintToString(c.key);
    }
  }
}

TEST(ClassifyKey, SensitiveNamesAreLowerCaseSubstrings) {
  auto config = make_config(300, true);
  config.sensitiveFieldSet.insert("password");
  config.sensitiveFieldSet.insert("pass");
  config.sensitiveFieldSet.insert("passw\xc3\xb6rd");      // "passwörd"
  config.sensitiveFieldSet.insert("\xce\xbf\xce\xb4\xce\xbf\xcf\x82");  // "οδος", final sigma
  const auto ctx = WalkContext::masked(config);
  // Lower-casing a capital sigma depends on its neighbours: at the end of a word, even before
  // "_2", it becomes the final form and the name matches; before another letter it does not.
  // Folding each character on its own would get one of these wrong.
  expect_kinds(ctx, {
      {"password", KeyClass::Sensitive},
      {"userPassword", KeyClass::Sensitive},
      {"PASSWORD_HASH", KeyClass::Sensitive},
      {"db_password_2", KeyClass::Sensitive},
      {"passport", KeyClass::Sensitive},
      {"compass", KeyClass::Sensitive},
      {"PASSW\xc3\x96RD", KeyClass::Sensitive},                          // "PASSWÖRD"
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", KeyClass::Sensitive},          // "ΟΔΟΣ" ends in ς
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3_2", KeyClass::Sensitive},
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3\xce\x91", KeyClass::Plain},      // "ΟΔΟΣΑ": σ inside a word
      {std::string(300, 'x') + "PASS", KeyClass::Sensitive},             // longer than the key buffer
      {"pas_s", KeyClass::Plain},
      {"user", KeyClass::Plain},
      {"", KeyClass::Plain},
  });
}

TEST(ClassifyKey, EmptyNameMatchesEveryKeyButOnlyWithSanitize) {
  auto config = make_config(300, true);
  config.sensitiveFieldSet.insert("");
  expect_kinds(WalkContext::masked(config), {{"", KeyClass::Sensitive}, {"id", KeyClass::Sensitive}});

  config.sanitize = false;
  // The context is built again after the flag changes, so the result does not depend on when the
  // context reads it.
  expect_kinds(WalkContext::masked(config), {{"", KeyClass::Plain}, {"password", KeyClass::Plain}});
}

TEST(ClassifyKey, RulesComeFirstInOrderAndIgnoreSanitize) {
  auto config = make_config(300, true);
  config.sensitiveFieldSet.insert("password");
  ASSERT_TRUE(add_rule(config, "card", digits(0, 4)));
  // Not reachable by any key, since one containing "card_number" also contains "card" and stops at
  // the earlier rule.
  ASSERT_TRUE(add_rule(config, "card_number", spec(0, 0)));
  ASSERT_TRUE(add_rule(config, "^token$", spec(0, 0)));
  ASSERT_TRUE(add_rule(config, "(?i)^secret$", spec(0, 0)));
  // Rules are told apart by address below, so all of them must be added first: growing the vector
  // could move its elements.
  const auto& rules = config.compiledMaskingRules;

  for (bool sanitize : {true, false}) {
    config.sanitize = sanitize;
    const auto ctx = WalkContext::masked(config);
    EXPECT_EQ(classify_key(ctx, "card_number").rule, &rules[0]);  // first match wins
    EXPECT_EQ(classify_key(ctx, "password_card").rule, &rules[0]);  // rule beats the name
    EXPECT_EQ(classify_key(ctx, "token").rule, &rules[2]);
    EXPECT_EQ(classify_key(ctx, "SECRET").rule, &rules[3]);
    expect_kinds(ctx, {{"my_card_hash", KeyClass::Rule},  // unanchored
                       {"TOKEN", KeyClass::Plain},        // case-sensitive without (?i)
                       {"tokens", KeyClass::Plain},
                       {"password", sanitize ? KeyClass::Sensitive : KeyClass::Plain}});
  }
  // The raw context has no rules and no names.
  config.sanitize = true;
  // Sanitize is back on here, so the Plain answers come from the raw context and not from the
  // flag.
  expect_kinds(WalkContext::raw(config), {{"card", KeyClass::Plain}, {"password", KeyClass::Plain}});
}

// Far more keys than the cache has slots, so slots are reused; keys either
// side of the longest remembered length, and keys that differ only late.
TEST(KeyClassCache, AgreesWithClassifyKeyWhileSlotsAreReused) {
  auto config = make_config(300, true);
  config.sensitiveFieldSet.insert("secret");
  ASSERT_TRUE(add_rule(config, "(?i)card", digits(0, 4)));
  ASSERT_TRUE(add_rule(config, "phone$", spec(0, 0)));
  std::vector<KeyCase> cases;
  for (int i = 0; i < 400; ++i) {
    std::string key = "field_" + std::to_string(i);
    KeyClass::Kind kind = KeyClass::Plain;
    // The order of these three steps matters. Rules outrank names, so a later suffix overwrites
    // the kind: 77 gives "field_77_Secret_CARD", which is Rule. The phone suffix goes last because
    // its pattern is anchored to the end of the key.
    if (i % 7 == 0) key += "_Secret", kind = KeyClass::Sensitive;
    if (i % 11 == 0) key += "_CARD", kind = KeyClass::Rule;
    if (i % 13 == 0) key += "_phone", kind = KeyClass::Rule;
    cases.push_back({key, kind});
  }
  // Each key is padded to exactly n characters. The first three differ only in their last
  // character, so a lookup that compared less than the whole key could return the wrong kind.
  for (std::size_t n : {29u, 30u, 31u, 40u}) {
    cases.push_back({std::string(n - 6, 'x') + "secret", KeyClass::Sensitive});
    cases.push_back({std::string(n - 6, 'x') + "secreT", KeyClass::Sensitive});
    cases.push_back({std::string(n - 6, 'x') + "secre_", KeyClass::Plain});
    cases.push_back({std::string(n - 5, 'x') + "phone", KeyClass::Rule});
  }
  cases.push_back({"", KeyClass::Plain});
  // The explicit length keeps the zero byte in the key; a plain literal would end before it. The
  // second key has all the letters of "card" but not in a row, so the rule must not match.
  cases.push_back({std::string("card\0", 5), KeyClass::Rule});
  cases.push_back({std::string("car\0d", 5), KeyClass::Plain});
  expect_kinds(WalkContext::masked(config), cases);
}

TEST(MaskEntryString, StripsThenMasksAndNeitherCapsNorRedacts) {
  // The limit of 5 and the redact pattern would both change the result "****-5678" if they were
  // applied, as it has nine characters and contains 5678.
  auto config = make_config(5, true);
  ASSERT_TRUE(add_redact_patterns(config, {"5678"}));
  ASSERT_TRUE(add_rule(config, "card", digits(0, 4)));
  auto redact = spec(0, 0);
  redact.redact = true;
  ASSERT_TRUE(add_rule(config, "pin", redact));
  const auto ctx = WalkContext::masked(config);

  // The rule pointer refers into config, which must therefore stay alive and unchanged while it is
  // used. The kind is asserted before the pointer is dereferenced.
  const KeyClass card = classify_key(ctx, "card");
  ASSERT_EQ(card.kind, KeyClass::Rule);
  EXPECT_EQ(mask_entry_string("\x1b[31m1234-5678\x1b[0m", *card.rule), "****-5678");
  // The escape sequence is gone before counting: its digits are not masked.
  EXPECT_EQ(mask_entry_string("12\x1b[1;2m34", *card.rule), "1234");
  // Without stripping, the digits 1 and 2 inside the escape count too, making six. The last four
  // are kept, so the leading 12 is masked, whereas the stripped text has just four digits and
  // keeps them all.
  EXPECT_EQ(apply_mask_rule("12\x1b[1;2m34", *card.rule), "**\x1b[1;2m34");
  EXPECT_EQ(mask_entry_string("", *card.rule), "");

  const KeyClass pin = classify_key(ctx, "pin");
  ASSERT_EQ(pin.kind, KeyClass::Rule);
  // With the same spec but no redact, the four characters would become four stars.
  EXPECT_EQ(mask_entry_string("\x1b[0m1234", *pin.rule), "[REDACTED]");
}

}  // namespace
}  // namespace talvern::sanitize
