// Unit tests of the JSON-text path's two tree passes: the size cut
// (limit_json_value) and the sanitizing walk (sanitize_json_value); and of
// the tape, whose lines must be the tree's.
#include "serialize/json_text_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/compiled_config.h"
#include "regex/regex.h"
#include "sanitize/walk_context.h"
#include "serialize/metadata_reader.h"
#include "serialize/record.h"

namespace talvern::serialize {
namespace {

// --- Small tree builders and a kind-revealing dump -------------------------

JsonValue u(std::uint64_t v) { return JsonValue::uint(v); }
JsonValue i(std::int64_t v) { return JsonValue::int64(v); }
JsonValue d(double v) { return JsonValue::number(v); }
JsonValue s(std::string v) { return JsonValue::string(std::move(v)); }

template <typename... T>
JsonValue arr(T&&... items) {
  JsonValue a = JsonValue::array();
  (a.push_back(std::forward<T>(items)), ...);
  return a;
}

JsonMember kv(std::string key, JsonValue value) { return JsonMember{std::move(key), std::move(value)}; }

template <typename... T>
JsonValue obj(T&&... members) {
  JsonValue o = JsonValue::object();
  (o.insert(std::move(members.key), std::move(members.value)), ...);
  return o;
}

JsonValue numbers(std::uint64_t n) {
  JsonValue a = JsonValue::array();
  for (std::uint64_t k = 0; k < n; ++k) a.push_back(u(k));
  return a;
}

// JSON-like text that also shows the number kind: 7 (unsigned), -7i
// (negative integer), 7d (double). Strings are written without escaping.
std::string dump(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return v.as_bool() ? "true" : "false";
    case JsonValue::Kind::UInt: return std::to_string(v.as_uint());
    case JsonValue::Kind::Int: return std::to_string(v.as_int()) + "i";
    case JsonValue::Kind::Double: {
      std::string t = std::to_string(v.as_double());
      if (std::signbit(v.as_double()) && v.as_double() == 0) t = "-0";
      return t + "d";
    }
    case JsonValue::Kind::String: return "\"" + v.as_string() + "\"";
    case JsonValue::Kind::Array: {
      std::string t = "[";
      for (const auto& item : v.items()) t += (t.size() > 1 ? "," : "") + dump(item);
      return t + "]";
    }
    case JsonValue::Kind::Object: {
      std::string t = "{";
      for (const auto& m : v.members())
        t += (t.size() > 1 ? "," : "") + ("\"" + m.key + "\":") + dump(m.value);
      return t + "}";
    }
  }
  return "?";
}

// --- limit_json_value -------------------------------------------------------

TEST(LimitJsonValue, CutsArraysAfterTheItemLimit) {
  struct Case {
    std::uint64_t length;
    std::size_t limit;
    const char* expected;
  };
  const Case cases[] = {
      {0, 3, "[]"},
      {3, 3, "[0,1,2]"},
      {4, 3, "[0,1,2,\"[1 items omitted]\"]"},
      {12, 3, "[0,1,2,\"[9 items omitted]\"]"},
      {2, 0, "[\"[2 items omitted]\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(dump(limit_json_value(numbers(c.length), 100, c.limit)), c.expected);
  }
}

TEST(LimitJsonValue, KeepsTheSmallestKeysAndAddsTheTruncatedEntry) {
  // Inserted out of order: the cut follows byte order, not insertion order.
  EXPECT_EQ(dump(limit_json_value(
                obj(kv("e", u(5)), kv("b", u(2)), kv("d", u(4)), kv("a", u(1)), kv("c", u(3))), 3,
                100)),
            "{\"_truncated\":\"2 keys omitted\",\"a\":1,\"b\":2,\"c\":3}");
  EXPECT_EQ(dump(limit_json_value(obj(kv("a", u(1)), kv("b", u(2))), 2, 100)), "{\"a\":1,\"b\":2}");
}

TEST(LimitJsonValue, TruncatedMarkerReplacesOrReturnsTheCallersEntry) {
  // A kept "_truncated" (underscore sorts before lower-case letters) gets the marker.
  EXPECT_EQ(dump(limit_json_value(
                obj(kv("_truncated", s("mine")), kv("a", u(1)), kv("b", u(2)), kv("c", u(3))), 2,
                100)),
            "{\"_truncated\":\"2 keys omitted\",\"a\":1}");
  // A dropped one (upper-case letters sort before it) comes back as the marker.
  EXPECT_EQ(dump(limit_json_value(
                obj(kv("A", u(1)), kv("B", u(2)), kv("_truncated", arr(u(1), u(2)))), 2, 100)),
            "{\"A\":1,\"B\":2,\"_truncated\":\"1 keys omitted\"}");
}

TEST(LimitJsonValue, CutsEveryLevelAndLeavesScalarsAlone) {
  JsonValue tree = arr(arr(u(0), u(1), u(2)),
                       obj(kv("x", s(std::string(5000, 'x'))), kv("y", d(1.5)), kv("z", i(-3))),
                       arr(u(9)));
  EXPECT_EQ(dump(limit_json_value(std::move(tree), 2, 2)),
            "[[0,1,\"[1 items omitted]\"],{\"_truncated\":\"1 keys omitted\",\"x\":\"" +
                std::string(5000, 'x') + "\",\"y\":1.500000d},\"[1 items omitted]\"]");
  EXPECT_EQ(dump(limit_json_value(s("text"), 0, 0)), "\"text\"");
  EXPECT_EQ(dump(limit_json_value(JsonValue::null(), 0, 0)), "null");
}

TEST(LimitJsonValue, HandlesNestingFarDeeperThanTheStackAllows) {
  constexpr int kLevels = 200000;
  JsonValue tree = arr(u(1), u(2));
  for (int k = 0; k < kLevels; ++k) tree = arr(std::move(tree), u(1), u(2));
  JsonValue out = limit_json_value(std::move(tree), 10, 1);
  const JsonValue* v = &out;
  int levels = 0;
  while (v->items().size() == 2 && v->items()[0].is_array()) {
    ASSERT_EQ(dump(v->items()[1]), "\"[2 items omitted]\"") << "level " << levels;
    v = &v->items()[0];
    ++levels;
  }
  EXPECT_EQ(levels, kLevels);
  EXPECT_EQ(dump(*v), "[1,\"[1 items omitted]\"]");
}

// --- sanitize_json_value ----------------------------------------------------

config::CompiledConfig limits(std::uint32_t max_depth, std::uint64_t max_string = 1000,
                              bool sanitize = true) {
  config::CompiledConfig c;
  c.maxDepth = max_depth;
  c.maxStringLength = max_string;
  c.sanitize = sanitize;
  return c;
}

// Runs the walk; from the root, the record line written while sanitizing
// must also be the line of the walked tree. Returns the dump of the result.
std::string walk(JsonValue v, const sanitize::WalkContext& ctx, std::uint32_t depth = 0) {
  JsonValue out = sanitize_json_value(v, ctx, depth);
  const std::string copied = dump(out);
  if (depth == 0) {
    EXPECT_EQ(assemble_sanitized_record("info", "m", "svc", v, 1e12, ctx),
              assemble_record("info", "m", "svc", std::move(out), 1e12))
        << "the line written while sanitizing differs";
  }
  return copied;
}

std::string walk(JsonValue v, const config::CompiledConfig& c, std::uint32_t depth = 0) {
  return walk(std::move(v), sanitize::WalkContext::masked(c), depth);
}

JsonValue nested() {
  return obj(kv("a", obj(kv("b", obj(kv("c", u(1)))))), kv("n", arr(u(1), arr(u(2)))),
             kv("e", obj()), kv("z", arr()));
}

TEST(SanitizeJsonValue, ReplacesValuesDeeperThanMaxDepth) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t max_depth;
    std::uint32_t start;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0,
       "{\"a\":\"[MAX_DEPTH]\",\"e\":\"[MAX_DEPTH]\",\"n\":\"[MAX_DEPTH]\",\"z\":\"[MAX_DEPTH]\"}"},
      {1, 0,
       "{\"a\":{\"b\":\"[MAX_DEPTH]\"},\"e\":{},\"n\":[\"[MAX_DEPTH]\",\"[MAX_DEPTH]\"],\"z\":[]}"},
      {3, 0, "{\"a\":{\"b\":{\"c\":1}},\"e\":{},\"n\":[1,[2]],\"z\":[]}"},
      {2, 1, "{\"a\":{\"b\":\"[MAX_DEPTH]\"},\"e\":{},\"n\":[\"[MAX_DEPTH]\",\"[MAX_DEPTH]\"],\"z\":[]}"},
      {2, 3, "\"[MAX_DEPTH]\""},
      // The children of a value at the largest depth are deeper still.
      {kMax, kMax,
       "{\"a\":\"[MAX_DEPTH]\",\"e\":\"[MAX_DEPTH]\",\"n\":\"[MAX_DEPTH]\",\"z\":\"[MAX_DEPTH]\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxDepth " << c.max_depth << " start " << c.start);
    EXPECT_EQ(walk(nested(), limits(c.max_depth), c.start), c.expected);
  }
  // The depth test comes before the kind: null and numbers are replaced too.
  EXPECT_EQ(walk(JsonValue::null(), limits(0), 1), "\"[MAX_DEPTH]\"");
  EXPECT_EQ(walk(u(5), limits(0), 1), "\"[MAX_DEPTH]\"");
}

TEST(SanitizeJsonValue, CopiesScalarsWithTheirNumberKinds) {
  JsonValue tree = arr(u(std::numeric_limits<std::uint64_t>::max()),
                             i(std::numeric_limits<std::int64_t>::min()), d(-0.0), d(2.5),
                             JsonValue::boolean(true), JsonValue::boolean(false), JsonValue::null());
  EXPECT_EQ(walk(std::move(tree), limits(1)),
            "[18446744073709551615,-9223372036854775808i,-0d,2.500000d,true,false,null]");
}

TEST(SanitizeJsonValue, SanitizesStringValuesButNeverKeys) {
  const std::string long_key(20, 'k');
  JsonValue tree = obj(kv(long_key, s("abcdefgh")), kv("list", arr(s("\x1b[31mred\x1b[0m"), s("ab"))));
  EXPECT_EQ(walk(std::move(tree), limits(5, 5)),
            "{\"" + long_key + "\":\"ab...\",\"list\":[\"red\",\"ab\"]}");
  EXPECT_EQ(walk(s("abcdefgh"), limits(0, 0)), "\"...\"");
}

TEST(SanitizeJsonValue, SensitiveKeysAreRedactedBeforeAnyDepthTest) {
  config::CompiledConfig c = limits(0);
  c.sensitiveFieldSet.insert("account");
  auto tree = [] {
    return obj(kv("account", obj(kv("deep", u(1)))), kv("myAccountId", s("x")), kv("n", u(1)));
  };
  EXPECT_EQ(walk(tree(), c),
            "{\"account\":\"[REDACTED]\",\"myAccountId\":\"[REDACTED]\",\"n\":\"[MAX_DEPTH]\"}");

  c.sanitize = false;  // sensitive names are ignored, so the values are walked
  c.maxDepth = 2;
  EXPECT_EQ(walk(tree(), c), "{\"account\":{\"deep\":1},\"myAccountId\":\"x\",\"n\":1}");
}

TEST(SanitizeJsonValue, RuleKeysMaskStringsAndHideEverythingElse) {
  config::CompiledConfig c = limits(0, 3);
  auto pattern = regex::Regex::compile("^card");
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  config::CompiledMaskRule rule{"*", std::nullopt, std::nullopt, 0, 4, false, true,
                                std::move(pattern).value()};
  c.compiledMaskingRules.push_back(std::move(rule));
  c.sensitiveFieldSet.insert("card");  // the rule wins over the sensitive name

  JsonValue tree = obj(kv("card", s("\x1b[1m1234567812345678")), kv("cardList", arr(u(1))),
                             kv("cardNo", u(12)), kv("cardNull", JsonValue::null()));
  // Stripped, then masked; not cut to maxStringLength and not depth-tested.
  EXPECT_EQ(walk(std::move(tree), c),
            "{\"card\":\"************5678\",\"cardList\":\"[REDACTED]\",\"cardNo\":\"[REDACTED]\","
            "\"cardNull\":\"[REDACTED]\"}");
}

TEST(SanitizeJsonValue, RawContextKeepsLimitsButNotMasking) {
  config::CompiledConfig c = limits(1, 5);
  c.sensitiveFieldSet.insert("account");
  auto secret = regex::Regex::compile("x+");
  ASSERT_TRUE(secret.ok()) << secret.error().message;
  c.compiledRedactPatterns.push_back(std::move(secret).value());

  auto tree = [] {
    return obj(kv("account", s("xy")), kv("note", s("\x1b[1mxxxxxxx")), kv("deep", arr(arr(u(1)))));
  };
  EXPECT_EQ(walk(tree(), sanitize::WalkContext::masked(c)),
            "{\"account\":\"[REDACTED]\",\"deep\":[\"[MAX_DEPTH]\"],\"note\":\"[REDACTED]...\"}");
  EXPECT_EQ(walk(tree(), sanitize::WalkContext::raw(c)),
            "{\"account\":\"xy\",\"deep\":[\"[MAX_DEPTH]\"],\"note\":\"xx...\"}");
}

TEST(SanitizeJsonValue, WalksDeepTreesWithinTheDepthLimit) {
  constexpr int kLevels = 100000;
  JsonValue tree = s("\x1b[1mleaf");
  for (int k = 0; k < kLevels; ++k) tree = obj(kv("k", std::move(tree)));
  const config::CompiledConfig c = limits(kLevels);
  auto check = [&](const JsonValue& out) {
    const JsonValue* v = &out;
    int levels = 0;
    while (v->is_object()) {
      ASSERT_EQ(v->members().size(), 1u);
      v = &v->members()[0].value;
      ++levels;
    }
    EXPECT_EQ(levels, kLevels);
    EXPECT_EQ(dump(*v), "\"leaf\"");
  };
  check(sanitize_json_value(tree, sanitize::WalkContext::raw(c), 0));
}


// --- the tape and the one-pass writer: the same lines as the tree -----------

// The line of `text` through the tree (read, cut, written while sanitizing),
// through the tape, and written as it is read; nullopt for a text any of
// them rejects, which all must.
void expect_same_line(const std::string& text, const sanitize::WalkContext& ctx, const std::string& what) {
  std::optional<std::string> by_tree;
  if (auto tree = read_metadata_json(text)) {
    const JsonValue cut = limit_json_value(std::move(*tree), MAX_OBJECT_KEYS, MAX_ARRAY_ITEMS);
    by_tree = assemble_sanitized_record("info", "m", "svc", cut, 1e12, ctx);
  }
  MetadataTape tape;
  std::optional<std::string> by_tape;
  if (tape.read(text)) by_tape = assemble_sanitized_record("info", "m", "svc", tape, 1e12, ctx);
  EXPECT_EQ(by_tape, by_tree) << what;
  std::string storage;
  std::optional<std::string> in_one_pass;
  if (auto line = write_record_from_text("info", "m", 1e12, "svc", text, ctx, storage)) in_one_pass = std::string(*line);
  EXPECT_EQ(in_one_pass, by_tree) << what;
}

// Contexts that exercise every rule: names, a masking rule, a pattern, a
// tight depth and length, and the raw form of the same configuration.
struct Contexts {
  config::CompiledConfig loose = limits(127, 1000);
  config::CompiledConfig tight = limits(2, 6);
  Contexts() {
    for (config::CompiledConfig* c : {&loose, &tight}) {
      c->sensitiveFieldSet.insert("pass");
      c->sensitiveFieldSet.insert("trunc");
      auto rule = regex::Regex::compile("(?i)card");
      auto digits = regex::Regex::compile("[0-9]{3}");
      if (!rule.ok() || !digits.ok()) std::abort();
      c->compiledMaskingRules.push_back(config::CompiledMaskRule{
          "#", std::string("digits"), std::nullopt, 0, 2, false, true, std::move(rule).value()});
      c->compiledRedactPatterns.push_back(std::move(digits).value());
    }
  }
  std::vector<sanitize::WalkContext> all() const {
    return {sanitize::WalkContext::masked(loose), sanitize::WalkContext::raw(loose),
            sanitize::WalkContext::masked(tight), sanitize::WalkContext::raw(tight)};
  }
};

TEST(MetadataTape, WritesTheTreesLinesForEverySuiteFile) {
  namespace fs = std::filesystem;
  const Contexts contexts;
  const auto all = contexts.all();
  const fs::path dir = fs::path(TALVERN_SHARED_DIR) / "conformance/json/test_parsing";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& ctx : all) expect_same_line(text, ctx, entry.path().filename().string());
    ++files;
  }
  EXPECT_GT(files, 300u);
}

TEST(MetadataTape, WritesTheTreesLinesForCutsDuplicatesAndMarkers) {
  const Contexts contexts;
  const auto all = contexts.all();
  auto keys = [](int n, const std::string& extra) {
    std::string t = "{";
    for (int k = 0; k < n; ++k) t += (k ? "," : "") + ("\"k" + std::to_string((k * 7919) % n) + "\":" + std::to_string(k));
    return t + extra + "}";
  };
  std::string items = "[";
  for (int k = 0; k < 1003; ++k) items += (k ? ",\"a" : "\"a") + std::to_string(k) + "\"";
  items += "]";
  std::string many_objects;  // a thousand items
  for (int k = 0; k < 1000; ++k) many_objects += (k ? ",{\"b\":" : "{\"b\":") + std::to_string(k) + ",\"a\":[]}";
  std::string deep_ok, deep_bad;
  for (int k = 0; k < 127; ++k) deep_ok += k % 2 ? "[" : "{\"x\":";
  deep_ok += "1";
  for (int k = 126; k >= 0; --k) deep_ok += k % 2 ? "]" : "}";
  deep_bad = "[" + deep_ok + "]";
  const std::vector<std::string> texts = {
      "", "  \t\n", "null", " null ", "0", "-0", "-12", "1.5e3", "18446744073709551615", "18446744073709551616",
      "-9223372036854775809", "1e400", "\"x\\u00e9\\ud83d\\ude00 123\"", "[]", "{}", "[[],{}]",
      R"({"b":1,"a":2,"b":3,"a":{"z":[1,2,{"b":4,"b":5}]}})",
      R"({"password":{"x":1},"CardNo":"4111 1111 1111 1111","card2":7,"note":"id 12345 \u001b[1mbold\u001b[0m","s":"abcdefghij"})",
      R"({"level":"x","message":"y","metadata":1,"service":"z","timestamp":2,"zz":[{"a":[{"b":[{"c":1}]}]}]})",
      R"({"esc\"key":"v","\u0000":"nul","é":"e","é\u0000":"f"})",
      // Keys alike in their first eight bytes, repeated, in order and out of
      // it; small objects and one past the insertion sort's size.
      R"({"abcdefgh2":1,"abcdefgh1":2,"abcdefgh2":3,"abcdefgh":4})", R"({"a":1,"b":2,"c":3,"b":4})",
      R"({"a":1,"a\u0000":2,"a":3})", R"({"ab":1,"b":{"x":1,"x":2},"b":2})", keys(20, ",\"k3\":\"dup\""),
      keys(17, ",\"k16\":[0],\"k16\":1"),
      // Records of one shape in a row, and objects whose prefixes match the
      // last one's while their full keys order the other way.
      R"([{"b":1,"a":2},{"b":3,"a":4},{"c":5,"a":6},{"b":7,"a":8,"b":9}])",
      R"([{"abcdefghB":1,"abcdefghA":2},{"abcdefghA":3,"abcdefghB":4},{"abcdefghB":5,"abcdefghA":6}])",
      R"([{"k":1,"b":2,"a":3},{"k":1,"a":2,"b":3},{"k":1,"b":2,"b":3},{"k":1,"b":2,"a":3}])",
      keys(500, ""), keys(501, ""), keys(600, ""), keys(600, ",\"_truncated\":\"mine\""),
      keys(600, ",\"_a\":1,\"_truncated\":[1]"), "{\"wrap\":" + keys(700, "") + "}",
      items, "{\"list\":" + items + "}", "[" + items + "]", "{\"a\":{\"b\":" + items + "}}",
      // Containers past an array's cut, hidden ones and too deep ones, each
      // followed by more values; a number too large even where nothing is
      // written.
      "[" + many_objects + ",[1,{\"x\":1}],{\"pass\":2},\"s\"]", "{\"z\":[" + many_objects + ",{}],\"a\":1}",
      "[" + many_objects + ",[1e400]]", R"({"pass":[1e400]})", R"({"card":{"a":1e400}})", R"({"pass":1e400})",
      R"({"a":[{"pass":[1,{"z":2}],"b":{"y":1,"x":[3,{"w":4,"v":5}]}}],"card":[{"q":1}],"z":{"b":{"d":1,"c":2},"a":0}})",
      R"({"a":{"b":{"c":[1,{"d":2}],"d":1},"e":[[1],[2,[3]]]},"f":[{"g":{"h":1}}],"g":1})",
      // Keys in order whose first eight bytes agree; a repeat spelt with an
      // escape.
      R"({"abcdefgh1":1,"abcdefgh2":{"b":1,"a":2},"abcdefgh3":3})", R"({"b\u0041":1,"bA":2,"a":{"bA":3,"b\u0041":4}})",
      deep_ok, deep_bad, "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "\"\\ud800\"", "[1]x",
      // Integers either side of the 19 digits read as they are checked.
      "[1,12,9999999999999999999,10000000000000000000,18446744073709551615,1234567890123456789,"
      "12e3,12E3,12.5,3 ,{\"n\":45},1.5E3,12.0,87.5 ,1.25e-2,123456789012.345,8.000000000000003,98765432109876.54]",
      "7", "99 ", "1234567890123456789", "12345678901234567890",
      // Digit runs shorter and longer than eight bytes, ended by each kind
      // of byte that is no digit (or by the text's end).
      "[1,12,1234567,12345678,123456789,9876543.5,7654321e2,1234567E1]", "1234567", "{\"a\":1234567}",
      "[1x]", "[1\x80]", "[1/]", "[1:]", "[1\xba]", "[1\xff]", "[1234567\x01]", "[12 ,3]",
      // Fractions either side of the ones copied as written.
      "[0.1,0.00001,0.000001,0.0000123,-0.5,1.50,-0.0,0.0,1.0,100.25,2.5e0,12345678901234.5,"
      "123456789012345.6,0.123456789012345,0.1234567890123456,9999999999999999.5,"
      "1234567890123456.5,0.30000000000000004,-87.5,129.99,1e-7,5e-324,17976931348623157e292]",
  };
  for (const auto& text : texts) {
    for (const auto& ctx : all) expect_same_line(text, ctx, text.substr(0, 80));
  }
}

// Strings written without a look at their bytes (no escape in the text)
// next to strings whose escapes give bytes that need one, or that begin an
// escape sequence, in keys, values, masked values and markers.
TEST(MetadataTape, WritesTheTreesLinesForStringsWithAndWithoutEscapes) {
  const Contexts contexts;
  const auto all = contexts.all();
  const std::vector<std::string> texts = {
      R"({"k\"ey":"a\"b","b\\s":"c\\d","nl":"x\ny","tab\t":"\t","nul":"\u0000z","q":"\u0022"})",
      R"({"ansi":"\u001b[31mred\u001b[0m 123","c1":"\u009b1mX","raw":"\u00c2\u009b2m","u":"caf\u00e9 123"})",
      "{\"raw c1\":\"a\xC2\x9B" "31mb 4567\",\"plain\":\"just text 999\",\"\xC3\xA9\":\"\xC3\xA9t\xC3\xA9\"}",
      R"({"card":"\u001b[1m4111 1111\n1111","cardX":"41\"11","s":"abcdefghij\u001b[0m","t":"\u001b[0mabcdefghij"})",
      R"(["\/","a\/b","\u001b","\u001b[","\u001b[1","x\u001b[1;2mx","\\u001b[1m"])",
  };
  for (const auto& text : texts) {
    for (const auto& ctx : all) expect_same_line(text, ctx, text.substr(0, 80));
  }
}

// The one-pass writer remembers the class of the key met at each place in
// a record: the same places under configurations used in turn (and one
// changed in place) must give each its own answers, and other keys at a
// remembered place (alike in their first eight bytes, or in all but their
// last, either side of the longest remembered length) their own.
TEST(MetadataTape, RemembersKeyClassesPerPlaceAndConfiguration) {
  auto names = limits(127, 1000);
  names.sensitiveFieldSet.insert("token");
  auto rules = limits(127, 1000);
  auto rule = regex::Regex::compile("token");
  if (!rule.ok()) std::abort();
  rules.compiledMaskingRules.push_back(config::CompiledMaskRule{
      "#", std::string("digits"), std::nullopt, 0, 2, false, true, std::move(rule).value()});
  const std::vector<std::string> texts = {
      R"({"token":"ab 1234","a":{"x":1,"tokens":"9876"},"l":[{"token":"55"},{"tokem":"55"},{"token":"5"}]})",
      R"({"tokem":"ab 1234","a":{"x":1,"tokenz":"9876"},"l":[{"tokem":"55"},{"token":"55"},{"tokem":"5"}]})",
      R"({"abcdefgh_token":"1","abcdefgh_tokem":"2","0123456789_token":"3","0123456789_tokem":"4",)"
      R"("0123456789a_token":"5","x":{"0123456789a_tokem":"6"}})",
      R"({"abcdefgh_tokem":"1","abcdefgh_token":"2","0123456789_tokem":"3","0123456789_token":"4",)"
      R"("0123456789a_tokem":"5","x":{"0123456789a_token":"6"}})",
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& text : texts) {
      for (const config::CompiledConfig* c : {&names, &rules, &names}) {
        expect_same_line(text, sanitize::WalkContext::masked(*c), text.substr(0, 60));
        expect_same_line(text, sanitize::WalkContext::raw(*c), text.substr(0, 60));
      }
    }
  }
  names.sanitize = false;
  for (const auto& text : texts) expect_same_line(text, sanitize::WalkContext::masked(names), text.substr(0, 60));
  names.sanitize = true;
  names.sensitiveFieldSet.insert("x");
  for (const auto& text : texts) expect_same_line(text, sanitize::WalkContext::masked(names), text.substr(0, 60));
}

// A text too long for the one-pass writer's offsets is read through the
// tape instead, to the same line; an invalid one is still rejected.
TEST(MetadataTape, TextsBeyondTheOnePassLimitGiveTheSameLine) {
  const Contexts contexts;
  const auto ctx = contexts.all()[2];  // masked, tight limits
  std::string text = R"({"b":[1,{"pass":2}],"card":"4111 1111","long":")";
  text.append(std::size_t{17} << 20, 'x');
  text += R"(","a":{"z":1,"y":"\u001b[1m12345"}})";
  expect_same_line(text, ctx, "17 MiB text");
  std::string storage;
  EXPECT_FALSE(write_record_from_text("info", "m", 1e12, "svc", text + "x", ctx, storage).has_value());
}

}  // namespace
}  // namespace talvern::serialize
