// Compiling a configuration: flag prefixes, pattern rejections anywhere in
// the document, the sensitive-field set and what the compiled record keeps.
#include "config/compiled_config.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace talvern::config {
namespace {

// Builds configuration documents in memory and compiles them, without going through the JSON
// reader, to pin what compilation accepts and what the compiled record holds. The small builders
// fill one list each and leave the rest at its defaults, so a case varies one thing at a time.
// compile_config and compile_mask_rule answer an optional, so tests assert has_value before they
// look inside. The last test works directly on the set type that holds the lowercased sensitive
// names.
MaskRuleConfig rule(std::string pattern, std::string flags = "") {
  MaskRuleConfig r;
  r.pattern = std::move(pattern);
  r.flags = std::move(flags);
  return r;
}

// Only the rules differ from a default document, so a rejection can be put down to them.
FastSerializeConfig with_rules(std::vector<MaskRuleConfig> rules) {
  FastSerializeConfig doc;
  doc.maskingRules = std::move(rules);
  return doc;
}

FastSerializeConfig with_redact(std::vector<std::string> patterns) {
  FastSerializeConfig doc;
  doc.redactPatterns = std::move(patterns);
  return doc;
}

FastSerializeConfig with_sensitive(std::vector<std::string> names) {
  FastSerializeConfig doc;
  doc.sensitiveFields = std::move(names);
  return doc;
}

// The prefix depends on which of i, m and s occur, not on their order or number: "smi" and "mis"
// give the same three groups, and "iii" gives one (?i). Other characters, capitals included, add
// nothing and are no error, so "x, s y" comes out as (?s).
TEST(InlineFlagPrefix, OnlyLowercaseIMSInFixedOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"gu", ""},
      {"gi", "(?i)"},
      {"I", ""},
      {"IMS", ""},
      {"mis", "(?i)(?m)(?s)"},
      {"smi", "(?i)(?m)(?s)"},
      {"ms", "(?m)(?s)"},
      {"iii", "(?i)"},
      {"x, s y", "(?s)"},
  };
  for (const auto& [flags, prefix] : cases) {
    EXPECT_EQ(inline_flag_prefix(flags), prefix) << "flags: " << flags;
  }
}

TEST(CompileConfig, AnyPatternThatDoesNotCompileRejectsTheWholeConfiguration) {
  // The last two rows describe sets without any high byte: a&&\x80 has nothing in common, and
  // [^\x80-\xFF] leaves 00 to 7F. They are rejected all the same, so the escape itself counts
  // here, not the set it ends up in.
  const std::vector<std::pair<const char*, FastSerializeConfig>> cases = {
      {"second redact pattern", with_redact({"a", "("})},
      {"look-ahead rule", with_rules({rule("(?=x)")})},
      {"back-reference rule", with_rules({rule("(a)\\1")})},
      {"last of several rules", with_rules({rule("a"), rule("b", "i"), rule("[")})},
      {"high byte escape in an intersection", with_redact({"(?-u)[a&&\\x80]"})},
      {"high byte escape in a negated class", with_rules({rule("(?-u)[^\\x80-\\xFF]", "i")})},
  };
  for (const auto& [name, doc] : cases) {
    EXPECT_FALSE(compile_config(doc, "text").has_value()) << name;
  }
  // A rule compiled on its own answers empty too, so the rejection does not depend on the
  // surrounding document.
  EXPECT_FALSE(compile_mask_rule(rule("(?=x)")).has_value());
  // The same escapes where they are allowed: ASCII bytes, or Unicode on.
  EXPECT_TRUE(compile_config(with_redact({"(?-u)[\\x00-\\x7F]", "[\\x80-\\xFF]"}), "text").has_value());
}

TEST(CompileMaskRule, FlagPrefixIsAppliedToThePattern) {
  auto gi = compile_mask_rule(rule("^token$", "gi"));
  ASSERT_TRUE(gi.has_value());
  // The g adds nothing, so the pattern runs as (?i)^token$. The anchors make TOKENS fail below;
  // matching is otherwise a search anywhere in the text.
  EXPECT_TRUE(gi->pattern.is_match("TOKEN"));
  EXPECT_FALSE(gi->pattern.is_match("TOKENS"));

  auto upper = compile_mask_rule(rule("^token$", "I"));
  ASSERT_TRUE(upper.has_value());
  EXPECT_FALSE(upper->pattern.is_match("TOKEN"));
  EXPECT_TRUE(upper->pattern.is_match("token"));

  // (?i)(?m)(?s): case-blind, ^ after a line feed, and . across one.
  auto mis = compile_mask_rule(rule("^b.c$", "mis"));
  ASSERT_TRUE(mis.has_value());
  // Needs all three flags: m lets ^ match after the first line feed, i lets b match B, and s lets
  // the dot take the second line feed before C.
  EXPECT_TRUE(mis->pattern.is_match("a\nB\nC"));
  auto plain = compile_mask_rule(rule("^b.c$"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->pattern.is_match("a\nB\nC"));
}

TEST(CompileMaskRule, CopiesTheSpecAsRead) {
  MaskRuleConfig r = rule("card");
  r.spec = MaskSpec{};
  r.spec.redact = true;
  r.spec.unmaskStart = 3;
  // The largest 64-bit unsigned value, 2^64 - 1, so a copy through a narrower or signed type would
  // show.
  r.spec.unmaskEnd = 18446744073709551615u;
  r.spec.scope = "digits";
  r.spec.keepAfter = "@";
  // Two characters on purpose: the mask text is carried over whole, not cut to one character.
  r.spec.maskChar = "##";
  r.spec.preserveLength = false;
  auto c = compile_mask_rule(r);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->redact);
  EXPECT_EQ(c->unmaskStart, 3u);
  EXPECT_EQ(c->unmaskEnd, 18446744073709551615u);
  EXPECT_EQ(c->scope, std::optional<std::string>("digits"));
  EXPECT_EQ(c->keepAfter, std::optional<std::string>("@"));
  EXPECT_EQ(c->maskChar, "##");
  EXPECT_FALSE(c->preserveLength);

  // A rule written without `spec` keeps the all-zero spec, not the defaults.
  auto zero = compile_mask_rule(rule("card"));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->maskChar, "");
  EXPECT_FALSE(zero->preserveLength);
  EXPECT_FALSE(zero->scope.has_value());
  EXPECT_FALSE(zero->keepAfter.has_value());
}

TEST(CompileConfig, SensitiveFieldSetIsFullyLowercasedAndDeduplicated) {
  // Lowercasing follows the whole word and may change its byte length: a capital sigma at the end
  // of a word becomes the final form cf 82, not cf 83, and the two bytes of İ become three.
  // Duplicates are dropped after lowercasing, so "B" folds into the earlier "b".
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"Password", "PASSWORD", "password"}, {"password"}},
      {{"\xce\x9f\xce\x94\xce\x9f\xce\xa3"}, {"\xce\xbf\xce\xb4\xce\xbf\xcf\x82"}},  // ΟΔΟΣ -> οδος (final sigma)
      {{"\xc4\xb0"}, {"i\xcc\x87"}},                                                    // İ -> i + U+0307
      {{"b", "a", "B", "", "c", "A", ""}, {"b", "a", "", "c"}},                       // first-seen order
  };
  for (const auto& [names, lowered] : cases) {
    auto c = compile_config(with_sensitive(names), "{}");
    ASSERT_TRUE(c.has_value());
    // front() needs a first element, so a new row must list at least one name.
    EXPECT_EQ(c->sensitiveFieldSet.names(), lowered) << "first name: " << names.front();
    EXPECT_EQ(c->sensitiveFields, names);  // the list itself stays as read
  }
}

TEST(CompileConfig, KeepsTheDocumentAndAByteCopyOfTheText) {
  FastSerializeConfig doc = with_redact({"\\d{4}", ""});
  doc.sensitiveFields = {"Token"};
  doc.maskingRules = {rule("card", "gi"), rule("")};
  doc.maxDepth = 4;
  doc.maxStringLength = 18446744073709551615u;
  doc.sanitize = false;
  // The explicit length is needed because a plain C string would end at the zero byte. The text is
  // neither valid JSON nor a description of doc, so this also shows that compile_config stores it
  // without parsing it.
  const std::string text("{ \"any\":\0text }\n", 16);  // stored as given, zero byte included

  auto c = compile_config(doc, text);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->configText, text);
  EXPECT_EQ(c->sensitiveFields, doc.sensitiveFields);
  EXPECT_EQ(c->redactPatterns, doc.redactPatterns);
  // Stops the test on a wrong size, since the lines below index into the list.
  ASSERT_EQ(c->maskingRules.size(), 2u);
  EXPECT_EQ(c->maskingRules[0].pattern, "card");
  EXPECT_EQ(c->maskingRules[0].flags, "gi");
  EXPECT_EQ(c->maxDepth, 4u);
  EXPECT_EQ(c->maxStringLength, 18446744073709551615u);
  EXPECT_FALSE(c->sanitize);

  // One compiled entry per listed one, in list order; empty patterns included.
  ASSERT_EQ(c->compiledRedactPatterns.size(), 2u);
  EXPECT_TRUE(c->compiledRedactPatterns[0].is_match("pin 1234"));
  EXPECT_FALSE(c->compiledRedactPatterns[0].is_match("pin 123"));
  // An empty pattern matches at the start of whatever text it is given, even an empty one.
  EXPECT_TRUE(c->compiledRedactPatterns[1].is_match(""));
  ASSERT_EQ(c->compiledMaskingRules.size(), 2u);
  EXPECT_TRUE(c->compiledMaskingRules[0].pattern.is_match("CreditCard"));
  EXPECT_TRUE(c->compiledMaskingRules[1].pattern.is_match("anything"));
}

TEST(CompileConfig, EmptyNamePatternAndRulePatternCompile) {
  FastSerializeConfig doc = with_sensitive({""});
  doc.redactPatterns = {""};
  doc.maskingRules = {rule("")};
  auto c = compile_config(doc, "{}");
  ASSERT_TRUE(c.has_value());
  // The empty name is a real entry and is counted, not skipped.
  EXPECT_EQ(c->sensitiveFieldSet.size(), 1u);
  EXPECT_EQ(c->compiledRedactPatterns.size(), 1u);
  EXPECT_EQ(c->compiledMaskingRules.size(), 1u);
}

TEST(SensitiveFieldSet, AnyContainedInIsASubstringTest) {
  SensitiveFieldSet set;
  set.insert("pass");
  set.insert("token");
  // The names are looked for inside the key, not the other way round: "pas" is only part of "pass"
  // and does not count. The zero byte in the last key does not end the search.
  const std::vector<std::pair<std::string, bool>> keys = {
      {"password", true}, {"my_token_id", true}, {"pas", false}, {"", false}, {"tok en", false},
      {std::string("a\0pass", 6), true},
  };
  for (const auto& [key, contained] : keys) {
    EXPECT_EQ(set.any_contained_in(key), contained) << key;
  }

  // Names sharing a first byte, of different lengths; multi-byte text.
  SensitiveFieldSet shared;
  for (const char* name : {"api_key", "apikey", "secret", "se", "\xc3\xa9t\xc3\xa9"}) shared.insert(name);
  // "api_kez_apikey" follows api_key for six characters, fails at z, and must still find apikey
  // from offset 8. "rose" is hit by the short name "se", though "secret" starts the same way.
  const std::vector<std::pair<std::string, bool>> shared_keys = {
      {"x_apikey", true}, {"api_ke", false}, {"ap", false}, {"rose", true}, {"s", false},
      {"api_kez_apikey", true}, {"\xc3\xa9t\xc3\xa9", true}, {"\xc3\xa9t", false}, {"xs", false},
  };
  for (const auto& [key, contained] : shared_keys) {
    EXPECT_EQ(shared.any_contained_in(key), contained) << key;
  }

  SensitiveFieldSet empty_name;
  empty_name.insert("");
  // The empty string is part of every key, so one empty name makes every key match, while a set
  // with no names matches nothing.
  EXPECT_TRUE(empty_name.any_contained_in(""));
  EXPECT_TRUE(empty_name.any_contained_in("anything"));
  EXPECT_FALSE(SensitiveFieldSet{}.any_contained_in("anything"));
}

}  // namespace
}  // namespace talvern::config
