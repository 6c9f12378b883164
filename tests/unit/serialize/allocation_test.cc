// Heap use of the JSON-text path in the steady state, counted through a
// replacement of the global allocation functions in this test binary.
#include <gtest/gtest.h>

#include <string>

#include "counting_allocator.h"
#include "config/compiled_config.h"
#include "sanitize/walk_context.h"
#include "serialize/json_text_path.h"
#include "serialize/metadata_reader.h"
#include "serialize/record.h"

namespace talvern::serialize {
namespace {

using talvern::counting::allocations_during;

// Once the reader's and the writers' storage has grown to the record,
// reading and writing the same kind of record again takes nothing from the
// heap, strings with escapes included (keys and values, longer than any
// small-string buffer).
TEST(JsonTextAllocation, SteadyStateRecordsWithEscapesAllocateNothing) {
  const std::string text =
      R"({"plain":"a value without any escape at all","escaped \"key\" here":"line one\nline two\tand a tab",)"
      R"("ansi":"\u001b[31mcolored text that is long enough\u001b[0m","u":"caf\u00e9 and \u20ac",)"
      R"("list":[1,2.5,"\\\\server\\share\\path\\file.txt",{"z":"\/slashes\/ escaped \/here","a":null}]})";
  config::CompiledConfig config;
  config.maxDepth = 10;
  config.maxStringLength = 1000;
  config.sanitize = true;
  const sanitize::WalkContext masked = sanitize::WalkContext::masked(config);
  const sanitize::WalkContext raw = sanitize::WalkContext::raw(config);
  const RecordFields fields("info", "m", "svc", 1e12);
  MetadataTape tape;
  DualLines lines;
  for (int warm = 0; warm < 3; ++warm) {
    ASSERT_TRUE(tape.read(text));
    assemble_dual_records(fields, tape, masked, raw, text.size(), lines);
  }
  const std::string first = lines.masked;
  EXPECT_EQ(allocations_during([&] { EXPECT_TRUE(tape.read(text)); }), 0);
  EXPECT_EQ(allocations_during([&] { assemble_dual_records(fields, tape, masked, raw, text.size(), lines); }), 0);
  EXPECT_EQ(lines.masked, first);
  EXPECT_EQ(lines.raw, first);
  EXPECT_NE(first.find(R"("escaped \"key\" here":"line one\nline two\tand a tab")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("ansi":"colored text that is long enough")"), std::string::npos) << first;

  // The line written as the text is read: its buffers, too, are reused.
  std::string line;
  for (int warm = 0; warm < 3; ++warm) {
    ASSERT_TRUE(write_record_from_text("info", "m", 1e12, "svc", text, masked, line).has_value());
  }
  EXPECT_EQ(allocations_during([&] { EXPECT_TRUE(write_record_from_text("info", "m", 1e12, "svc", text, masked, line)); }),
            0);
  EXPECT_EQ(*write_record_from_text("info", "m", 1e12, "svc", text, masked, line), first);
}

}  // namespace
}  // namespace talvern::serialize
