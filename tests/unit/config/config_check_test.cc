// Checking a configuration: every kind of rejection is worded with the path
// of the value at fault, and accepted documents answer no reason.
#include "config/config_check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/config_document.h"

namespace talvern::config {
namespace {

// Runs texts through check_config and compares the exact wording of the reason, so a change to a
// message or a path has to be made here as well. The first table goes from faults of the whole
// text, through fields, rules and specs, to patterns the regex engine refuses. Each of its texts
// also goes through read_config_document with and without a place for the reason. The second test
// holds the other side: an accepted document yields no reason at all.
TEST(CheckConfig, RejectionsNameTheValueAndWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The text as a whole.
      {"", "the document is empty"},
      {" \n\t", "the document is empty"},
      {"null", "the document must be a JSON object or array"},
      {R"("{}")", "the document must be a JSON object or array"},
      {"{", "invalid JSON at byte 1"},
      {"{} x", "unexpected text after the document at byte 3"},
      {R"({"extra": [1, 2,]})", "invalid JSON at byte 16"},
      {R"({"maxDepth": })", "invalid JSON at byte 13"},
      {R"({"sensitiveFields": ["a", tru]})", "invalid JSON at byte 26"},
      {"[[], [], [], 1, 2, true, 0]", "more than 6 values in the positional form"},
      // Root fields, in either form.
      {R"({"maxDepth": 4294967296})", "maxDepth: expected an integer from 0 to 4294967295"},
      {R"({"maxDepth": 5.0})", "maxDepth: expected an integer from 0 to 4294967295"},
      {R"([[], [], [], "3"])", "maxDepth: expected an integer from 0 to 4294967295"},
      {R"({"maxStringLength": -1})", "maxStringLength: expected an integer from 0 to 18446744073709551615"},
      {R"({"sanitize": 1})", "sanitize: expected true or false"},
      {R"({"maxDepth": 5, "max\u0044epth": 5})", "maxDepth: given more than once"},
      {R"({"sensitiveFields": "password"})", "sensitiveFields: expected an array of strings"},
      {R"({"sensitiveFields": ["a", "b", null]})", "sensitiveFields[2]: expected a string"},
      {R"({"redactPatterns": [["a"]]})", "redactPatterns[0]: expected a string"},
      {R"({"maskingRules": {}})", "maskingRules: expected an array of masking rules"},
      // Rules and specs.
      {R"({"maskingRules": [{"pattern": "a"}, "card"]})",
       "maskingRules[1]: expected a masking rule (an object or an array)"},
      {R"({"maskingRules": [{"flags": "i"}]})", "maskingRules[0]: a masking rule needs a pattern"},
      {R"({"maskingRules": [[]]})", "maskingRules[0]: a masking rule needs a pattern"},
      {R"({"maskingRules": [["a", "i", {}, 1]]})", "maskingRules[0]: more than 3 values in the positional form"},
      {R"({"maskingRules": [{"pattern": "x", "flags": null}]})", "maskingRules[0].flags: expected a string"},
      {R"({"maskingRules": [{"pattern": "x", "spec": null}]})",
       "maskingRules[0].spec: expected a spec (an object or an array)"},
      {R"({"maskingRules": [{"pattern": "x", "spec": {"scope": 1}}]})",
       "maskingRules[0].spec.scope: expected a string or null"},
      {R"({"maskingRules": [{"pattern": "x", "spec": {"scope": null, "scope": "a"}}]})",
       "maskingRules[0].spec.scope: given more than once"},
      {R"({"maskingRules": [["x", "", [false, 0, 0, null, null, "*", true, 1]]]})",
       "maskingRules[0].spec: more than 7 values in the positional form"},
      {R"([[], [], [["x", "", [true, -1]]]])",
       "maskingRules[0].spec.unmaskStart: expected an integer from 0 to 18446744073709551615"},
      // Patterns: the engine's own message.
      {R"({"redactPatterns": ["a", "("]})", "redactPatterns[1]: unclosed group"},
      {R"j({"maskingRules": [["a"], ["b"], {"pattern": "(?=x)"}]})j",
       "maskingRules[2].pattern: look-around is not supported"},
      {R"({"maskingRules": [{"pattern": "(a)\\1"}]})", "maskingRules[0].pattern: backreferences are not supported"},
      {R"({"maskingRules": [{"pattern": "\\p{Nope}", "flags": "i"}]})",
       "maskingRules[0].pattern: Unicode property not found"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    // If a text is accepted by mistake, the placeholder turns that into a readable mismatch
    // instead of a read from an empty optional.
    EXPECT_EQ(check_config(text).value_or("<accepted>"), reason);
    // Asking for the reason never changes the verdict of the plain reader.
    std::string ignored;
    // The two verdicts are compared with each other, not with a fixed answer, so a row need not
    // say whether the reader or a later step turns the text down.
    EXPECT_EQ(read_config_document(text).has_value(), read_config_document(text, &ignored).has_value());
  }
}

TEST(CheckConfig, AcceptedDocumentsHaveNoReason) {
  // "MaxDepth" passes with a string value because keys are case-sensitive: it is an unknown key,
  // whose value is skipped, not a badly typed maxDepth. The last text uses the positional form at
  // all three levels, and its spec stops after three of seven values.
  for (const std::string text : {"{}", "[]", "{}\n ", R"({"MaxDepth": "x", "extra": [1, {"a": null}]})",
                                 R"({"maskingRules": [{"pattern": "^token$", "flags": "gi", "spec": {}}]})",
                                 R"([["password"], ["\\d{4}"], [["card", "i", [false, 0, 4]]], 3, 5, false])"}) {
    EXPECT_EQ(check_config(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace talvern::config
