// Reading configuration documents: a table of texts with the record each one
// reads as, or its rejection.
#include "config/config_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvern::config {
namespace {

// Feeds JSON texts to read_config_document and compares the whole record it returns, or checks
// that it returns none. Expected records are built by editing default ones, so a row shows only
// what its text changes. The object form and the positional form must lead to the same records,
// also when they are nested in each other. Patterns stay plain strings here; nothing is compiled.
// This function turns a record into one line for failure messages.
std::string describe(const FastSerializeConfig& c) {
  std::string s = "sensitive=" + std::to_string(c.sensitiveFields.size()) +
                  " redact=" + std::to_string(c.redactPatterns.size()) +
                  " rules=" + std::to_string(c.maskingRules.size()) + " maxDepth=" + std::to_string(c.maxDepth) +
                  " maxStringLength=" + std::to_string(c.maxStringLength) + " sanitize=" + (c.sanitize ? "1" : "0");
  for (const auto& r : c.maskingRules) {
    s += " [" + r.pattern + "|" + r.flags + "|" + (r.spec.redact ? "R" : "-") + std::to_string(r.spec.unmaskStart) +
         "," + std::to_string(r.spec.unmaskEnd) + "," + r.spec.scope.value_or("<none>") + "," +
         r.spec.keepAfter.value_or("<none>") + ",'" + r.spec.maskChar + "'," + (r.spec.preserveLength ? "P" : "-") +
         "]";
  }
  return s;
}

// Starts from the defaults, which is also what {} reads as, so a field the edit leaves alone is
// expected at its default.
FastSerializeConfig with(const std::function<void(FastSerializeConfig&)>& edit) {
  FastSerializeConfig c;
  edit(c);
  return c;
}

// The spec has to be passed explicitly because a rule without one and a rule with an empty one
// read differently, and each row must say which it means.
MaskRuleConfig rule(std::string pattern, std::string flags, MaskSpec spec) {
  MaskRuleConfig r;
  r.pattern = std::move(pattern);
  r.flags = std::move(flags);
  r.spec = std::move(spec);
  return r;
}

// Starts from MaskSpec{}, not from the all-zero spec: once a spec is present, however short, its
// missing fields take the defaults.
MaskSpec spec_with(const std::function<void(MaskSpec&)>& edit) {
  MaskSpec s;
  edit(s);
  return s;
}

struct Case {
  std::string text;
  FastSerializeConfig expected;
};

TEST(ReadConfigDocument, AcceptedDocumentsReadAsExpected) {
  const FastSerializeConfig defaults;
  const std::vector<Case> cases = {
      {"{}", defaults},
      {"[]", defaults},
      {" \t\r\n{}\n  \r\n\t", defaults},
      {R"({"maxDepth": 4294967295})", with([](auto& c) { c.maxDepth = 4294967295u; })},
      {R"({"maxDepth": 0, "maxStringLength": 0, "sanitize": false})",
       with([](auto& c) { c.maxDepth = 0;
         // Zero is a value of its own and is not replaced by the default.
         c.maxStringLength = 0;
         c.sanitize = false; })},
      {R"({"maxStringLength": 18446744073709551615})",
       with([](auto& c) { c.maxStringLength = 18446744073709551615u; })},
      // Keys compare byte for byte, case-sensitively, after unescaping.
      {R"({"MaxDepth": 5, "max_depth": 6, "maxDepth\u0000": 7})", defaults},
      {R"({"max\u0044epth": 7})", with([](auto& c) { c.maxDepth = 7; })},
      // Unknown keys: any value, any nesting, repeats allowed, at every level.
      {R"({"extra": {"deep": [1, {"x": null}]}, "extra": "again"})", defaults},
      {R"({"maskingRules": [{"note": [{}], "pattern": "x", "spec": {"other": {"a": []}}}]})",
       with([](auto& c) { c.maskingRules = {rule("x", "", MaskSpec{})}; })},
      {R"({"sensitiveFields": ["", "password", "password"], "redactPatterns": ["\\d+", ""]})", with([](auto& c) {
         // The reader keeps empty strings and repeats in their order; it neither drops nor merges
         // entries. The JSON text \\d+ decodes to \d+, which is what the C++ literal below spells
         // too.
         c.sensitiveFields = {"", "password", "password"};
         c.redactPatterns = {"\\d+", ""};
       })},
      // Strings are stored decoded and unchanged (no trimming or case change).
      {R"({"sensitiveFields": [" Pass\u00e9 ", "\ud83d\ude00"]})",
       with([](auto& c) { c.sensitiveFields = {" Pass\xc3\xa9 ", "\xf0\x9f\x98\x80"}; })},
      // Without `spec` a rule has the all-zero spec; with an empty `spec` the defaults.
      {R"({"maskingRules": [{"pattern": "card"}, {"pattern": "card", "spec": {}}, ["card"]]})", with([](auto& c) {
         // The positional rule ["card"] ends before its spec, so it counts as having none and gets
         // the all-zero spec, like the object without the key.
         c.maskingRules = {rule("card", "", MaskSpec::all_zero()), rule("card", "", MaskSpec{}),
                           rule("card", "", MaskSpec::all_zero())};
       })},
      {R"({"maskingRules": [{"pattern": "x", "spec": {"scope": null, "keepAfter": null}}]})",
       with([](auto& c) { c.maskingRules = {rule("x", "", MaskSpec{})}; })},
      {R"({"maskingRules": [{"pattern": "x", "spec": {"maskChar": "##"}}, {"pattern": "y", "spec": {"maskChar": ""}}]})",
       with([](auto& c) {
         // Neither a longer nor an empty maskChar is rejected or changed, and the other spec
         // fields stay at their defaults.
         c.maskingRules = {rule("x", "", spec_with([](auto& s) { s.maskChar = "##"; })),
                           rule("y", "", spec_with([](auto& s) { s.maskChar = ""; }))};
       })},
      {R"({"maskingRules": [{"spec": {"redact": true, "unmaskStart": 2, "unmaskEnd": 18446744073709551615,
           "scope": "digits", "keepAfter": "@", "maskChar": "#", "preserveLength": false},
           "flags": "gi", "pattern": "p"}]})",
       with([](auto& c) {
         // The text gives spec first and pattern last, so the result must not depend on the order
         // of keys. All seven spec fields are set, which shows that each key reaches its own
         // field.
         c.maskingRules = {rule("p", "gi", spec_with([](auto& s) {
                                  s.redact = true;
                                  s.unmaskStart = 2;
                                  s.unmaskEnd = 18446744073709551615u;
                                  s.scope = "digits";
                                  s.keepAfter = "@";
                                  s.maskChar = "#";
                                  s.preserveLength = false;
                                }))};
       })},
      // Positional records, alone and mixed with the object form at every level.
      {R"([["password"], [], [], 3])", with([](auto& c) {
         // Positional values follow the order sensitiveFields, redactPatterns, maskingRules,
         // maxDepth, maxStringLength, sanitize. A list that ends early leaves the remaining fields
         // at their defaults, here the last two.
         c.sensitiveFields = {"password"};
         c.maxDepth = 3;
       })},
      {R"([[], ["r"], [{"pattern": "k", "spec": [false, 4]}, ["m", "s", {"unmaskEnd": 1}]], 3, 5, false])",
       with([](auto& c) {
         c.redactPatterns = {"r"};
         // Each level picks its form by itself: an object rule holds a positional spec, whose
         // second value 4 is unmaskStart, and a positional rule holds an object spec.
         c.maskingRules = {rule("k", "", spec_with([](auto& s) { s.unmaskStart = 4; })),
                           rule("m", "s", spec_with([](auto& s) { s.unmaskEnd = 1; }))};
         c.maxDepth = 3;
         c.maxStringLength = 5;
         c.sanitize = false;
       })},
      {R"({"maskingRules": [["p", "i", [true, 1, 2, null, "@", "-", false]], ["q", "", []]]})", with([](auto& c) {
         // The null stands in fourth place, for scope, which stays absent and is therefore not set
         // below. The second rule has an empty positional spec: it is present, so it gives the
         // defaults, unlike a spec that is left out.
         c.maskingRules = {rule("p", "i", spec_with([](auto& s) {
                                  s.redact = true;
                                  s.unmaskStart = 1;
                                  s.unmaskEnd = 2;
                                  s.keepAfter = "@";
                                  s.maskChar = "-";
                                  s.preserveLength = false;
                                })),
                           rule("q", "", MaskSpec{})};
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_config_document(c.text);
    // A rejected text ends the whole test, not just this row, because the next line reads the
    // record. The trace above names the text.
    ASSERT_TRUE(got.has_value());
    // The comparison decides; describe only words the failure, and it gives the lists of plain
    // strings by their size alone.
    EXPECT_TRUE(*got == c.expected) << "read as: " << describe(*got) << "\nwanted:  " << describe(c.expected);
  }
}

TEST(ReadConfigDocument, RejectedDocuments) {
  const std::vector<std::string> texts = {
      // Not a record at the root, or something after it.
      "", "   \n", "null", "true", "5", R"("{}")", "{} x", "{}{}", "{},", "[] ]", "{", "[", "}",
      // Numbers: digits only, within the field's range.
      R"({"maxDepth": 4294967296})", R"({"maxDepth": -1})", R"({"maxDepth": -0})", R"({"maxDepth": 5.0})",
      R"({"maxDepth": 1e2})", R"({"maxDepth": "5"})", R"({"maxDepth": null})", R"({"maxDepth": true})",
      R"({"maxStringLength": 18446744073709551616})", R"({"maxStringLength": 1e999})",
      R"({"maskingRules": [{"pattern": "x", "spec": {"unmaskStart": -1}}]})",
      // Booleans are the literals only.
      R"({"sanitize": 1})", R"({"sanitize": null})", R"({"sanitize": "true"})",
      R"({"maskingRules": [{"pattern": "x", "spec": {"preserveLength": 0}}]})",
      // A known key twice, whatever the values, at every level.
      R"({"maxDepth": 5, "maxDepth": 5})", R"({"max\u0044epth": 5, "maxDepth": 6})",
      R"({"maskingRules": [{"pattern": "x", "pattern": "y"}]})",
      R"({"maskingRules": [{"pattern": "x", "spec": {"scope": null, "scope": "a"}}]})",
      // Lists of strings.
      R"({"sensitiveFields": "password"})", R"({"sensitiveFields": ["password", 5]})",
      R"({"sensitiveFields": ["a", null]})", R"({"sensitiveFields": null})", R"({"redactPatterns": [["a"]]})",
      // Rules: `pattern` required, the right number of values, null only for scope and keepAfter.
      R"({"maskingRules": [{"flags": "i"}]})", R"({"maskingRules": [[]]})",
      R"({"maskingRules": [["a", "i", {}, 1]]})", R"({"maskingRules": [{"pattern": "x", "flags": null}]})",
      R"({"maskingRules": [{"pattern": null}]})", R"({"maskingRules": [{"pattern": "x", "spec": null}]})",
      R"({"maskingRules": [{"pattern": "x", "spec": {"maskChar": null}}]})",
      R"({"maskingRules": [{"pattern": "x", "spec": {"scope": 1}}]})",
      R"({"maskingRules": [["x", "", [false, 0, 0, null, null, "*", true, 1]]]})",
      R"({"maskingRules": ["card"]})", R"({"maskingRules": {}})", R"({"maskingRules": null})",
      R"([[], [], [], 1, 2, true, 0])", R"([null])",
      // Malformed JSON anywhere, also inside a value that would be skipped.
      R"({"extra": [1, 2,]})", R"({"extra": {"a" 1}})", R"({"extra": 01})", R"({"maxDepth": 1,})",
      R"({"sensitiveFields": ["\ud800"]})", "{\"sensitiveFields\": [\"\xff\"]}",
  };
  for (const std::string& text : texts) {
    // Only the verdict is checked, so a text could be refused for another reason than its group
    // says; keep each one free of a second fault.
    EXPECT_FALSE(read_config_document(text).has_value()) << text;
  }
}

TEST(ReadConfigDocument, DeeplyNestedUnknownValueIsSkippedWithoutRecursion) {
  // A reader that called itself for each bracket would need 200000 nested calls for this value,
  // enough to risk running out of stack.
  const std::size_t depth = 200000;
  // The known key comes after the nested value, so reading maxDepth as 2 proves that the skip
  // ended exactly at the matching bracket.
  std::string text = R"({"extra": )" + std::string(depth, '[') + std::string(depth, ']') + R"(, "maxDepth": 2})";
  auto got = read_config_document(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->maxDepth, 2u);

  // The tail after the brackets is 16 characters long, so the 30th character from the end is the
  // 14th closing bracket from the end, which belongs to the array at level 14. A tail longer by 14
  // or more would move this index out of the brackets.
  text[text.size() - 30] = '}';  // a bracket mismatch deep inside is still seen
  // The number of opening and closing marks still balances, so a skip that only counted depth
  // would accept this text. The kind of each open bracket has to be remembered as well.
  EXPECT_FALSE(read_config_document(text).has_value());
}

}  // namespace
}  // namespace talvern::config
