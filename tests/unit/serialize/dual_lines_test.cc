// The two lines of the dual output: the raw line, copied from the masked
// one where they agree, must be the line the raw context writes on its own,
// over generated records with hidden entries, redacted strings, markers of
// cut containers, depth cuts and escapes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/compiled_config.h"
#include "config/config_document.h"
#include "serialize/json_text_path.h"
#include "serialize/json_text_stream.h"
#include "serialize/metadata_reader.h"
#include "serialize/record.h"

namespace talvern::serialize {
namespace {

config::CompiledConfig compiled(const std::string& text) {
  auto doc = config::read_config_document(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto c = config::compile_config(std::move(*doc), text);
  EXPECT_TRUE(c.has_value()) << text;
  return std::move(*c);
}

// A small generator of JSON texts: objects and arrays of mixed values,
// keys drawn from names the configurations below hide or mask.
class Records {
 public:
  explicit Records(std::uint32_t seed) : seed_(seed) {}

  std::string next_record() {
    std::string out;
    value(out, 0);
    return out;
  }

 private:
  std::uint32_t rand() { return (seed_ = seed_ * 1664525u + 1013904223u) >> 8; }

  void text(std::string& out) {
    static const char* const pieces[] = {"plain", "a@b.io", "Bearer tok.1", "1234567812345678", "\\u001b[31m",
                                         "[REDACTED]", "\\u00e9t\\u00e9", "\\\"", " ", "REDACTED", "x"};
    out += '"';
    const std::uint32_t n = rand() % 6;
    for (std::uint32_t i = 0; i < n; ++i) out += pieces[rand() % std::size(pieces)];
    out += '"';
  }

  void value(std::string& out, int depth) {
    static const char* const keys[] = {"id", "password", "userToken", "card", "cardNo", "note", "_truncated",
                                       "phone", "level", "nested", "k"};
    const std::uint32_t pick = depth > 4 ? rand() % 4 : rand() % 7;
    switch (pick) {
      case 0: out += std::to_string(rand() % 1000); return;
      case 1: out += (rand() % 2) ? "true" : "null"; return;
      case 2:
      case 3: text(out); return;
      case 4: {  // an array, now and then past the item limit
        const std::uint32_t n = rand() % 9 == 0 ? 1003 : rand() % 4;
        out += '[';
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i) out += ',';
          if (n > 100) {
            text(out);
          } else {
            value(out, depth + 1);
          }
        }
        out += ']';
        return;
      }
      default: {  // an object, now and then past the key limit
        const bool wide = rand() % 12 == 0;
        const std::uint32_t n = wide ? 505 : rand() % 5;
        out += '{';
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i) out += ',';
          out += '"';
          out += wide ? "w" + std::to_string(i) : std::string(keys[rand() % std::size(keys)]) + std::to_string(rand() % 3);
          out += "\":";
          if (wide) {
            text(out);
          } else {
            value(out, depth + 1);
          }
        }
        out += '}';
        return;
      }
    }
  }

  std::uint32_t seed_;
};

TEST(DualLines, RawLineIsTheRawContextsOwnLine) {
  const std::vector<std::string> configs = {
      R"({"sensitiveFields":["password","token","trunc"],"redactPatterns":["[a-z]+@[a-z]+\\.[a-z]{2,}",)"
      R"("[Bb]earer\\s+[A-Za-z0-9.]+","\\b[0-9]{16}\\b","REDACTED"],)"
      R"("maskingRules":[{"pattern":"^card","flags":"i","spec":{"unmaskEnd":4}},{"pattern":"phone"}],)"
      R"("maxDepth":3,"maxStringLength":24})",
      R"({"sensitiveFields":[""],"maxDepth":0})",
      R"({"redactPatterns":["x*"],"maxDepth":6,"sanitize":true})",
      R"({"sensitiveFields":["password"],"redactPatterns":["\\d"],"sanitize":false})",
  };
  const RecordFields fields("info", "m", "svc", 1700000000123.0);
  for (const std::string& text : configs) {
    const config::CompiledConfig config = compiled(text);
    const auto masked = sanitize::WalkContext::masked(config);
    const auto raw = sanitize::WalkContext::raw(config);
    Records records(7);
    MetadataTape tape;
    DualLines lines;
    for (int n = 0; n < 400; ++n) {
      const std::string record = records.next_record();
      if (!tape.read(record)) continue;
      assemble_dual_records(fields, tape, masked, raw, record.size(), lines);
      EXPECT_EQ(lines.masked, assemble_sanitized_record("info", "m", "svc", tape, 1700000000123.0, masked))
          << text << "\n" << record;
      EXPECT_EQ(lines.raw, assemble_sanitized_record("info", "m", "svc", tape, 1700000000123.0, raw))
          << text << "\n" << record;
    }
  }
}

// The same records through the dual writer that writes as it reads: where it
// writes the lines, they are the two contexts' own; where it declines (a
// hidden container, a marker the patterns change), the tape's way serves.
TEST(DualLines, LinesWrittenAsTheTextIsReadAreTheContextsOwn) {
  const std::vector<std::string> configs = {
      R"({"sensitiveFields":["password","token"],"redactPatterns":["[a-z]+@[a-z]+\\.[a-z]{2,}",)"
      R"("[Bb]earer\\s+[A-Za-z0-9.]+","\\b[0-9]{16}\\b","REDACTED"],)"
      R"("maskingRules":[{"pattern":"^card","flags":"i","spec":{"unmaskEnd":4}},{"pattern":"phone"}],)"
      R"("maxDepth":3,"maxStringLength":24})",
      R"({"sensitiveFields":["password","trunc"],"redactPatterns":["[0-9]+"],"maxDepth":6,"sanitize":true})",
      R"({"sensitiveFields":[""],"maxDepth":0})",
  };
  for (const std::string& text : configs) {
    const config::CompiledConfig config = compiled(text);
    const auto masked = sanitize::WalkContext::masked(config);
    const auto raw = sanitize::WalkContext::raw(config);
    Records records(11);
    MetadataTape tape;
    std::string masked_line, raw_line;
    int written = 0, valid = 0;
    for (int n = 0; n < 400; ++n) {
      const std::string record = records.next_record();
      if (!tape.read(record)) continue;
      ++valid;
      const auto lines = write_stream_dual_lines("info", "m", 1700000000123.0, "svc", record, masked, raw,
                                                 masked_line, raw_line);
      if (!lines) continue;
      ++written;
      EXPECT_EQ(lines->masked, assemble_sanitized_record("info", "m", "svc", tape, 1700000000123.0, masked))
          << text << "\n" << record;
      EXPECT_EQ(lines->raw, assemble_sanitized_record("info", "m", "svc", tape, 1700000000123.0, raw))
          << text << "\n" << record;
    }
    // Most records have no hidden container: this way writes them.
    EXPECT_GT(written, valid / 3) << text;
  }
}

}  // namespace
}  // namespace talvern::serialize
