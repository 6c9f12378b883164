// Inputs that once broke the JSON-text path, kept as cases. Run under the
// address sanitizer they also catch the lifetime faults they first showed.
#include <gtest/gtest.h>

#include <string>

#include "serialize/json_text_path.h"

namespace talvern::serialize {
namespace {

std::string line_with(const std::string& entries) {
  return "{" + entries + (entries.empty() ? "" : ",") +
         R"("level":"l","message":"m",)" + R"("service":"s","timestamp":"1970-01-01T00:00:00+00:00"})";
}

// The dual function once wrote its lines through a sanitizing context that
// had already gone out of scope; the JSON string "" as metadata was the
// first input to show it. Under the fallback configuration (no depth, no
// length) the expected lines are fixed.
TEST(JsonTextRegression, DualLinesOfScalarAndContainerMetadataEqualTheSingleLine) {
  struct Case {
    const char* text;
    std::string line;
  };
  const Case cases[] = {
      {R"("")", R"({"level":"l","message":"m","metadata":"","service":"s","timestamp":"1970-01-01T00:00:00+00:00"})"},
      {R"("abc")", R"({"level":"l","message":"m","metadata":"...","service":"s","timestamp":"1970-01-01T00:00:00+00:00"})"},
      {R"([1,"s"])",
       R"({"level":"l","message":"m","metadata":["[MAX_DEPTH]","[MAX_DEPTH]"],"service":"s","timestamp":"1970-01-01T00:00:00+00:00"})"},
      {R"({"a":"x"})", line_with(R"("a":"[MAX_DEPTH]")")},
      {" null ", line_with("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DualLines dual = fast_serialize_from_json_dual("l", "m", 0, "s", c.text);
    EXPECT_EQ(fast_serialize_from_json("l", "m", 0, "s", c.text), c.line);
    EXPECT_EQ(dual.masked, c.line);
    EXPECT_EQ(dual.raw, c.line);
  }
}

}  // namespace
}  // namespace talvern::serialize
