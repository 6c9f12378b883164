// Metadata reader tests: the public JSON test suite under the metadata
// rules, number kinds, key order and duplicates, the nesting limit and the
// White_Space trim.
#include "serialize/metadata_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace talvern::serialize {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the reader the bytes exactly as stored. Suite files hold invalid UTF-8, UTF-16
// text and odd line ends, and a text-mode translation on some platforms would change what is being
// judged.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A compact dump that shows each number's kind: u7, i-7, d1.5.
void dump(const JsonValue& v, std::string& out) {
  char buf[64];
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case JsonValue::Kind::UInt: out += "u" + std::to_string(v.as_uint()); break;
    case JsonValue::Kind::Int: out += "i" + std::to_string(v.as_int()); break;
    case JsonValue::Kind::Double: {
      // to_chars without a format gives the shortest text that reads back to the same double,
      // fixed or scientific, whichever is shorter: 1e2 dumps as d100, 1e308 as d1e+308. It writes
      // no terminating zero, so the append takes the length from r.ptr.
      const auto r = std::to_chars(buf, buf + sizeof buf, v.as_double());
      out += "d";
      out.append(buf, r.ptr);
      break;
    }
    // Strings are dumped as their decoded bytes with no escaping, so expected values in the tables
    // spell out raw bytes such as \x1B rather than JSON escapes.
    case JsonValue::Kind::String: out += "\"" + v.as_string() + "\""; break;
    case JsonValue::Kind::Array: {
      out += "[";
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        if (i) out += ",";
        // The recursion here stays shallow because read() dumps only what the reader accepted, and
        // NestingLimit pins that at 127 levels.
        dump(v.items()[i], out);
      }
      out += "]";
      break;
    }
    case JsonValue::Kind::Object: {
      out += "{";
      // Members are dumped in stored order and never sorted here. The sorted output the tests
      // expect must therefore come from the reader itself.
      for (std::size_t i = 0; i < v.members().size(); ++i) {
        if (i) out += ",";
        out += v.members()[i].key + ":";
        dump(v.members()[i].value, out);
      }
      out += "}";
      break;
    }
  }
}

// The dump of the reading, or "invalid".
std::string read(std::string_view text) {
  const auto v = read_metadata_json(text);
  // This word can't collide with a real dump: an Int dump also begins with i, but a digit or a
  // minus sign follows it, and a JSON string would carry quotes.
  if (!v) return "invalid";
  std::string out;
  dump(*v, out);
  return out;
}

// The first two characters of a file name give the suite's verdict: y_ must be accepted, n_ must
// be rejected, and i_ is left to the implementation. For i_ files the table below fixes this
// reader's choice, so a change of behaviour there shows up as a failure.
TEST(MetadataReaderSuite, DecidesEveryFile) {
  const fs::path dir = fs::path(TALVERN_SHARED_DIR) / "conformance/json/test_parsing";
  // Empty and White_Space-only text is the null metadata by this reader's
  // own rule, which outranks the suite's plain-JSON verdict.
  const std::set<std::string> empty_is_null = {"n_single_space.json", "n_structure_no_data.json"};
  // The i_ files as this reader decides them: true means accepted.
  const std::map<std::string, bool> implementation_defined = {
      {"i_number_double_huge_neg_exp.json", true},    // reads as 0
      {"i_number_huge_exp.json", false},              // too large for a double
      {"i_number_neg_int_huge_exp.json", false},
      {"i_number_pos_double_huge_exp.json", false},
      {"i_number_real_neg_overflow.json", false},
      {"i_number_real_pos_overflow.json", false},
      {"i_number_real_underflow.json", true},
      {"i_number_too_big_neg_int.json", true},        // a double
      {"i_number_too_big_pos_int.json", true},
      {"i_number_very_big_negative_int.json", true},
      {"i_object_key_lone_2nd_surrogate.json", false},
      {"i_string_1st_surrogate_but_2nd_missing.json", false},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", false},
      {"i_string_UTF-16LE_with_BOM.json", false},
      {"i_string_UTF-8_invalid_sequence.json", false},
      {"i_string_UTF8_surrogate_U+D800.json", false},
      {"i_string_incomplete_surrogate_and_escape_valid.json", false},
      {"i_string_incomplete_surrogate_pair.json", false},
      {"i_string_incomplete_surrogates_escape_valid.json", false},
      {"i_string_invalid_lonely_surrogate.json", false},
      {"i_string_invalid_surrogate.json", false},
      {"i_string_invalid_utf-8.json", false},
      {"i_string_inverted_surrogates_U+1D11E.json", false},
      {"i_string_iso_latin_1.json", false},
      {"i_string_lone_second_surrogate.json", false},
      {"i_string_lone_utf8_continuation_byte.json", false},
      {"i_string_not_in_unicode_range.json", false},
      {"i_string_overlong_sequence_2_bytes.json", false},
      {"i_string_overlong_sequence_6_bytes.json", false},
      {"i_string_overlong_sequence_6_bytes_null.json", false},
      {"i_string_truncated-utf-8.json", false},
      {"i_string_utf16BE_no_BOM.json", false},
      {"i_string_utf16LE_no_BOM.json", false},
      {"i_structure_500_nested_arrays.json", false},  // deeper than 127
      {"i_structure_UTF-8_BOM_empty_object.json", false},  // U+FEFF is not White_Space
  };
  std::size_t y = 0, n = 0, i = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const auto v = read_metadata_json(read_file(entry.path()));
    if (name.starts_with("y_")) {
      EXPECT_TRUE(v.has_value()) << name;
      ++y;
    } else if (name.starts_with("n_")) {
      // These two are n_ files that must succeed, and succeed as null. The ASSERT comes first
      // because the next line dereferences the optional.
      if (empty_is_null.count(name)) {
        ASSERT_TRUE(v.has_value()) << name;
        EXPECT_TRUE(v->is_null()) << name;
      } else {
        EXPECT_FALSE(v.has_value()) << name;
      }
      ++n;
    } else if (name.starts_with("i_")) {
      // An i_ file without an entry stops the test, so a newly added suite file needs an explicit
      // decision in the table.
      const auto it = implementation_defined.find(name);
      ASSERT_NE(it, implementation_defined.end()) << "no decision for " << name;
      EXPECT_EQ(v.has_value(), it->second) << name;
      ++i;
    }
  }
  // Each i_ file met was found in the table, so equal counts also prove the reverse: no table
  // entry names a file that is absent from the folder.
  EXPECT_EQ(i, implementation_defined.size());
  // The loop would pass on an empty or partly filled folder. These lower bounds make such a run
  // fail.
  EXPECT_GT(y, 90u);
  EXPECT_GT(n, 180u);
}

// Integer text without fraction or exponent is UInt from 0 to 2^64-1 and Int from -1 down to
// -2^63; past either end it becomes a double, so -9223372036854775809 dumps the same digits as its
// neighbour but with a d. "-0" is a double because an integer can't hold its sign. Overflow such
// as 1e309 rejects the whole text, even inside an array, while underflow such as -1e-400 gives a
// zero that keeps its sign.
TEST(MetadataReader, NumberKinds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "u0"},
      {"18446744073709551615", "u18446744073709551615"},
      {"18446744073709551616", "d18446744073709551616"},
      {"-1", "i-1"},
      {"-9223372036854775808", "i-9223372036854775808"},
      {"-9223372036854775809", "d-9223372036854775808"},
      {"-0", "d-0"},
      {"1.0", "d1"},
      {"1e2", "d100"},
      {"1e308", "d1e+308"},
      {"1e309", "invalid"},
      {"-1e309", "invalid"},
      {"1e-400", "d0"},
      {"-1e-400", "d-0"},
      {"01", "invalid"},
      {"[1, -2, 2.5]", "[u1,i-2,d2.5]"},
      {"{\"a\":1,\"b\":1.5,\"c\":-0,\"d\":1e2}", "{a:u1,b:d1.5,c:d-0,d:d100}"},
      {"[1, 1e400]", "invalid"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
}

// A later duplicate replaces the earlier value outright, with no merging:
// {"a":[1,{"z":0}],"a":{"q":true}} leaves just the object. With interleaved repeats, x takes 1, 3,
// 5 and a takes 2, 4, which leaves a:u4 and x:u5 in sorted order.
TEST(MetadataReader, ObjectsSortKeysAndKeepLastDuplicate) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"b":1,"a":2,"c":3})", "{a:u2,b:u1,c:u3}"},
      {R"({"a":1,"a":2})", "{a:u2}"},
      {R"({"x":1,"a":2,"x":3,"a":4,"x":5})", "{a:u4,x:u5}"},
      {R"({"a":[1,{"z":0}],"a":{"q":true}})", "{a:{q:true}}"},
      // Byte order: uppercase before lowercase, prefixes first, UTF-8 after ASCII.
      {"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"aa\":4,\"a\":5,\"\":6}", "{:u6,Z:u3,a:u5,aa:u4,z:u2,\xC3\xA9:u1}"},
      // Keys compare as decoded bytes: "\u0061" is "a".
      {R"({"a":1,"\u0061":2})", "{a:u2}"},
      {R"({"k":"\u001b[31mred","e":"\uD834\uDD1E"})", "{e:\"\xF0\x9D\x84\x9E\",k:\"\x1B[31mred\"}"},
      {R"([{"b":1,"a":1},{"d":1,"c":1,"d":2}])", "[{a:u1,b:u1},{c:u1,d:u2}]"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;

  // Keys with zero bytes keep their full length.
  const auto v = read_metadata_json(std::string("{\"a\\u0000b\":1,\"a\":2}"));
  ASSERT_TRUE(v.has_value());
  // A reader that cut keys at the zero byte would see "a" twice and keep one member. The ASSERT
  // also guards the two index accesses below.
  ASSERT_EQ(v->members().size(), 2u);
  EXPECT_EQ(v->members()[0].key, "a");
  // The explicit length 3 is needed because a std::string built from the bare literal would end at
  // the zero byte.
  EXPECT_EQ(v->members()[1].key, std::string("a\0b", 3));
}

TEST(MetadataReader, NestingLimit) {
  // arrays(3) gives [[[]]], and objects(2) gives {"k":{"k":1}}. The innermost 1 is a scalar and
  // adds no level, so both helpers reach exactly the depth they are asked for.
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto objects = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"k\":";
    s += "1";
    s.append(depth, '}');
    return s;
  };
  EXPECT_NE(read(arrays(127)), "invalid");
  EXPECT_EQ(read(arrays(128)), "invalid");
  EXPECT_NE(read(objects(127)), "invalid");
  EXPECT_EQ(read(objects(128)), "invalid");
  // Arrays and objects share one count: an array around 126 objects makes 127 levels and passes,
  // while one around 127 makes 128 and fails.
  EXPECT_EQ(read("[" + objects(126) + "]"), "[" + read(objects(126)) + "]");
  EXPECT_EQ(read("[" + objects(127) + "]"), "invalid");
  // Depth is counted along one path, not over the whole text.
  std::string wide = "[";
  // This opens 30,000 inner arrays in total, yet no path is deeper than 101. A counter that failed
  // to go down at a closing bracket would reject it.
  for (int i = 0; i < 300; ++i) wide += (i ? "," : "") + arrays(100);
  wide += "]";
  EXPECT_NE(read(wide), "invalid");
  // Far too deep: rejected at the limit, without reading further.
  EXPECT_EQ(read(arrays(1'000'000)), "invalid");
}

// The trim at the ends takes Unicode White_Space, which is wider than JSON's own blanks: \v, \f
// and U+00A0 are dropped there but are errors between tokens. The trim must work on whole, valid
// sequences, so stray or truncated bytes at either end stay and make the text invalid. Text that
// is empty after trimming is null, whereas the quoted "null" remains a string.
TEST(MetadataReader, TrimAndNull) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "null"},
      {"   ", "null"},
      {"null", "null"},
      {" null\n", "null"},
      {"\t\v\f\r\n null \x0B", "null"},
      {"\xC2\xA0null\xE3\x80\x80", "null"},                   // U+00A0, U+3000
      {"\xC2\x85{}\xE2\x80\xA8", "{}"},                       // U+0085, U+2028
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A[1]\xE2\x80\xAF\xE2\x81\x9F\xE2\x80\xA9", "[u1]"},
      {"\xE3\x80\x80", "null"},
      {" \"null\" ", "\"null\""},
      {"\"hello\"", "\"hello\""},
      {"[1,2]", "[u1,u2]"},
      {"NULL", "invalid"},
      {"undefined", "invalid"},
      {"{", "invalid"},
      {"null null", "invalid"},
      {"{} x", "invalid"},
      {"\xEF\xBB\xBF{}", "invalid"},        // U+FEFF is not White_Space
      {"\xE2\x80\x8B{}", "invalid"},        // nor is U+200B
      {"{}\xC2", "invalid"},                // truncated sequence at the end
      {"\xA0{}", "invalid"},                // stray continuation byte
      {"{}\xE3\x80", "invalid"},
      {"{}\xC2\xA0\x80", "invalid"},      // U+00A0 followed by a stray byte
      {"[\xC2\xA0" "1]", "invalid"},        // only the ends are trimmed
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
}

}  // namespace
}  // namespace talvern::serialize
