// Heap use of the JSON-text path in the steady state, counted through a
// replacement of the global allocation functions in this test binary.
#include <gtest/gtest.h>

#include <string>

#include "counting_allocator.h"
#include "config/compiled_config.h"
#include "config/config_document.h"
#include "sanitize/walk_context.h"
#include "serialize/json_text_path.h"
#include "serialize/json_text_stream.h"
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

// The dual written as the text is read, with hidden values and redacted
// strings to note and objects whose entries move: its buffers, too, are
// reused.
TEST(JsonTextAllocation, SteadyStateDualLinesAllocateNothing) {
  const std::string doc = R"({"sensitiveFields":["password"],"redactPatterns":["[a-z]+@[a-z]+\\.[a-z]{2,}"]})";
  auto read = config::read_config_document(doc);
  ASSERT_TRUE(read.has_value());
  auto config = config::compile_config(std::move(*read), doc);
  ASSERT_TRUE(config.has_value());
  const sanitize::WalkContext masked = sanitize::WalkContext::masked(*config);
  const sanitize::WalkContext raw = sanitize::WalkContext::raw(*config);
  const std::string text =
      R"({"z":1,"password":"hunter2 and more","user":{"name":"bob","email":"bob@example.org","id":7},)"
      R"("items":[{"b":1,"a":"mail ann@example.com now"},{"b":2,"a":"none"}]})";
  std::string masked_line, raw_line;
  for (int warm = 0; warm < 3; ++warm) {
    ASSERT_TRUE(write_stream_dual_lines("info", "m", 1e12, "svc", text, masked, raw, masked_line, raw_line));
  }
  EXPECT_EQ(allocations_during([&] {
              EXPECT_TRUE(write_stream_dual_lines("info", "m", 1e12, "svc", text, masked, raw, masked_line, raw_line));
            }),
            0);
  const auto lines = write_stream_dual_lines("info", "m", 1e12, "svc", text, masked, raw, masked_line, raw_line);
  ASSERT_TRUE(lines.has_value());
  EXPECT_NE(lines->masked.find(R"("password":"[REDACTED]")"), std::string::npos) << lines->masked;
  EXPECT_NE(lines->raw.find(R"("password":"hunter2 and more")"), std::string::npos) << lines->raw;
  EXPECT_NE(lines->raw.find(R"({"a":"mail ann@example.com now","b":1})"), std::string::npos) << lines->raw;
}

}  // namespace
}  // namespace talvern::serialize
