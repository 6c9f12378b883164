// The tape of fastSerialize's JavaScript pass written as a record line:
// container settling (order, duplicates, caps), Errors, masked and
// sanitized texts, the two forms of the joined string, and malformed tapes,
// which must be refused without reading out of bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/compiled_config.h"
#include "config/config_document.h"
#include "serialize/bulk_tape.h"

namespace talvern::serialize {
namespace {

config::CompiledConfig compiled(std::string_view text) {
  auto doc = config::read_config_document(text);
  EXPECT_TRUE(doc.has_value());
  auto c = config::compile_config(std::move(*doc), text);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

class NoSide final : public BulkTapeSide {
 public:
  bool long_text(std::size_t index, std::string& out) override {
    if (index >= long_texts.size()) return false;
    out = long_texts[index];
    return true;
  }
  // Subtree i is made afresh on each request: a line is written more than once.
  std::optional<JsonValue> subtree(std::size_t index) override {
    if (index >= subtrees.size()) return std::nullopt;
    return subtrees[index]();
  }
  std::vector<std::string> long_texts;
  std::vector<JsonValue (*)()> subtrees;
};

// Builds a tape: words, numbers and texts in order.
struct TapeBuilder {
  std::vector<BulkKey> keys;
  std::vector<std::int32_t> ops;
  std::vector<double> nums;
  std::u16string joined;

  TapeBuilder& w(std::int32_t v) { ops.push_back(v); return *this; }
  TapeBuilder& text(std::u16string_view s) {
    ops.push_back(static_cast<std::int32_t>(s.size()));
    joined += s;
    return *this;
  }
  TapeBuilder& str(std::u16string_view s) { return w(kTapeString).text(s); }
  TapeBuilder& key(std::string_view text, std::int32_t rule = -1) {
    ops.push_back(static_cast<std::int32_t>(keys.size()));
    keys.push_back(BulkKey{std::string(text), rule});
    return *this;
  }
  TapeBuilder& num(double d) { nums.push_back(d); return w(kTapeNumber); }
};

// The line, or "refused"; written by the record assembly and in one pass,
// which must agree, from the UTF-16 form and, when the
// joined text is ASCII, also from the ASCII form, which must agree.
std::string line(const TapeBuilder& b, const config::CompiledConfig& c, NoSide* side_in = nullptr) {
  NoSide local;
  NoSide& side = side_in ? *side_in : local;
  const auto ctx = sanitize::WalkContext::masked(c);
  auto write = [&](const BulkTape& tape) -> std::string {
    BulkTapeMetadata source(tape, ctx, side);
    if (!source.index()) return "refused";
    std::string merged = assemble_record("l", "m", "s", 0, source, source.size_hint());
    std::string direct = "left over";
    source.write_line("l", "m", "s", 0, direct);
    EXPECT_EQ(direct, merged) << "the line written in one pass differs";
    return merged;
  };
  BulkTape wide{b.keys, b.ops, b.nums, b.joined, {}, false};
  const std::string out = write(wide);
  bool ascii = true;
  std::string bytes;
  for (char16_t ch : b.joined) {
    ascii = ascii && ch < 0x80;
    bytes += static_cast<char>(ch);
  }
  if (ascii) {
    BulkTape narrow{b.keys, b.ops, b.nums, {}, bytes, true};
    EXPECT_EQ(write(narrow), out) << "the ASCII form writes another line";
  }
  return out;
}

constexpr const char* kRecord = R"("level":"l","message":"m","service":"s","timestamp":"1970-01-01T00:00:00+00:00")";

std::string with(std::string_view members) {
  // Members given sort before "level" in these tests.
  return "{" + std::string(members) + "," + kRecord + "}";
}

TEST(BulkTape, ObjectsAreSortedDeduplicatedAndCut) {
  const auto c = compiled(R"({"maxDepth": 5})");
  TapeBuilder b;
  b.w(kTapeObject).w(4).key("b").num(1).key("a").num(2).key("b").num(3).key("A").w(kTapeNull);
  EXPECT_EQ(line(b, c), with(R"("A":null,"a":2.0,"b":3.0)"));

  // 502 names, 500 kept: "_truncated" among them is replaced by the marker.
  TapeBuilder t;
  t.w(kTapeObject).w(502);
  t.key("_truncated").str(u"mine");
  for (int i = 1; i < 500; ++i) t.key("k").w(kTapeTrue);
  EXPECT_EQ(line(t, c), with(R"("_truncated":"2 keys omitted","k":true)"));

  TapeBuilder arr;
  arr.w(kTapeObject).w(1).key("a").w(kTapeArray).w(1003);
  for (int i = 0; i < 1000; ++i) arr.w(kTapeFalse);
  std::string items;
  for (int i = 0; i < 1000; ++i) items += "false,";
  EXPECT_EQ(line(arr, c), with(R"("a":[)" + items + R"("[3 items omitted]"])"));

  TapeBuilder empty;
  empty.w(kTapeObject).w(2).key("a").w(kTapeArray).w(0).key("b").w(kTapeObject).w(0);
  EXPECT_EQ(line(empty, c), with(R"("a":[],"b":{})"));
}

TEST(BulkTape, ValuesErrorsAndMaskedTexts) {
  const auto c = compiled(R"({"maxStringLength": 6, "redactPatterns": ["x+"],
    "maskingRules": [{"pattern": "card", "spec": {"unmaskEnd": 2}}]})");
  TapeBuilder b;
  b.w(kTapeObject).w(7);
  b.key("card", 0).w(kTapeMasked).text(u"\x1b[1m123456789");
  b.key("e").w(kTapeError).w(5).text(u"TypeError").text(u"st");
  b.key("f").num(-0.0);
  b.key("g").num(1.0 / 0.0);
  b.key("h").str(u"axxb\x1b[0m-long");
  b.key("i").w(kTapeMaxDepth);
  b.key("j").w(kTapeRedacted);
  EXPECT_EQ(line(b, c), with(R"("card":"*******89","e":{"name":"Typ...","stack":"st"},"f":-0.0,"g":null,)"
                              R"("h":"a[REDACTED]...","i":"[MAX_DEPTH]","j":"[REDACTED]")"));

  // An Error as the whole metadata merges like an object; its message
  // gives way to the record's.
  TapeBuilder e;
  e.w(kTapeError).w(3).text(u"Error").text(u"boom");
  EXPECT_EQ(line(e, c), R"({"level":"l","message":"m","name":"Error","service":"s","timestamp":"1970-01-01T00:00:00+00:00"})");

  TapeBuilder a;
  a.w(kTapeArray).w(2).w(kTapeUnsupported).w(kTapeCircular);
  EXPECT_EQ(line(a, c), R"({"level":"l","message":"m","metadata":["[Unsupported]","[Circular]"],"service":"s","timestamp":"1970-01-01T00:00:00+00:00"})");
}

// Objects whose first key and size agree but whose keys differ after it,
// one after another: each is sorted as itself, and of two equal keys the
// later one still wins.
TEST(BulkTape, ObjectsOfOneSizeWithOtherKeys) {
  const auto c = compiled("{}");
  TapeBuilder b;
  for (const char* k : {"b", "a", "ab", "b"}) b.keys.push_back(BulkKey{k});
  b.w(kTapeArray).w(3);
  b.w(kTapeObject).w(3).w(0).num(1).w(1).num(2).w(2).num(3);
  b.w(kTapeObject).w(3).w(0).num(7).w(1).num(8).w(3).num(9);
  b.w(kTapeObject).w(3).w(0).num(4).w(2).num(5).w(1).num(6);
  const std::string objects = R"([{"a":2.0,"ab":3.0,"b":1.0},{"a":8.0,"b":9.0},{"a":6.0,"ab":5.0,"b":4.0}])";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(line(b, c), R"({"level":"l","message":"m","metadata":)" + objects +
                              R"(,"service":"s","timestamp":"1970-01-01T00:00:00+00:00"})");
  }
}

// The metadata's members merge with the record's fields: a member named
// like a field gives way, "metadata" is an ordinary member, keys are
// written escaped, and members past "timestamp" follow it.
TEST(BulkTape, MembersMergeWithTheRecordFields) {
  const auto c = compiled("{}");
  TapeBuilder b;
  b.w(kTapeObject).w(6).key("zz").w(kTapeTrue).key("level").w(kTapeTrue).key("metadata").w(kTapeNull);
  b.key("q\"\n").w(kTapeFalse).key("timestamp").num(1).key("n").w(kTapeObject).w(1).key("level").w(kTapeNull);
  EXPECT_EQ(line(b, c), R"({"level":"l","message":"m","metadata":null,"n":{"level":null},"q\"\n":false,)"
                        R"("service":"s","timestamp":"1970-01-01T00:00:00+00:00","zz":true})");

  EXPECT_EQ(line(TapeBuilder{}.w(kTapeNull), c), "{" + std::string(kRecord) + "}");
  EXPECT_EQ(line(TapeBuilder{}.w(kTapeObject).w(0), c), "{" + std::string(kRecord) + "}");

  // Subtrees the native walker read: an object merges, anything else is
  // the "metadata" member.
  NoSide side;
  side.subtrees = {
      [] {
        JsonValue o = JsonValue::object();
        o.members().push_back(JsonMember{"a\t", JsonValue::uint(1)});
        o.members().push_back(JsonMember{"service", JsonValue::uint(2)});
        o.members().push_back(JsonMember{"x", JsonValue::string("y")});
        return o;
      },
      [] { return JsonValue::string("s\""); },
      [] { return JsonValue::null(); },
  };
  EXPECT_EQ(line(TapeBuilder{}.w(kTapeForeign).w(0), c, &side),
            R"({"a\t":1,"level":"l","message":"m","service":"s","timestamp":"1970-01-01T00:00:00+00:00","x":"y"})");
  EXPECT_EQ(line(TapeBuilder{}.w(kTapeForeign).w(1), c, &side),
            R"({"level":"l","message":"m","metadata":"s\"","service":"s","timestamp":"1970-01-01T00:00:00+00:00"})");
  EXPECT_EQ(line(TapeBuilder{}.w(kTapeForeign).w(2), c, &side), "{" + std::string(kRecord) + "}");
}

// Escape sequences are removed from every text that holds one, wherever it
// sits in the joined string; the texts around it are left alone.
TEST(BulkTape, EscapeSequencesInAnyText) {
  const auto c = compiled(R"({"maxStringLength": 100})");
  TapeBuilder b;
  b.w(kTapeArray).w(7).str(u"a").str(u"\x1b[1mb").str(u"c").str(u"").str(u"d\x1b[2m").str(u"\x1b").str(u"[3me");
  EXPECT_EQ(line(b, c), R"({"level":"l","message":"m","metadata":["a","b","c","","d","\u001b","[3me"],)"
                        R"("service":"s","timestamp":"1970-01-01T00:00:00+00:00"})");
  TapeBuilder k;
  k.w(kTapeObject).w(3).key("a").str(u"x").key("b").w(kTapeArray).w(1).str(u"y\x1b[0m").key("c").str(u"z");
  EXPECT_EQ(line(k, c), with(R"("a":"x","b":["y"],"c":"z")"));
}

TEST(BulkTape, TextsAreConvertedPieceByPiece) {
  const auto c = compiled(R"({"maxStringLength": 100})");
  TapeBuilder b;
  // A high and a low surrogate in two pieces do not pair up.
  b.w(kTapeObject).w(3).key("a").str(u"\xD83D").key("b").str(u"\xDE00\xD83D\xDE00").key("c\xC3\xA9").w(kTapeString).w(-1);
  NoSide side;
  side.long_texts = {"long text"};
  EXPECT_EQ(line(b, c, &side),
            with("\"a\":\"\xEF\xBF\xBD\",\"b\":\"\xEF\xBF\xBD\xF0\x9F\x98\x80\",\"c\xC3\xA9\":\"long text\""));

  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"plain", "plain"},
      {u"\xE9\x4E2D", "\xC3\xA9\xE4\xB8\xAD"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"a\xD800", "a\xEF\xBF\xBD"},
  };
  for (const Case& k : cases) {
    std::string out;
    append_utf16_as_utf8(k.in, out);
    EXPECT_EQ(out, k.out);
  }
}

TEST(BulkTape, MalformedTapesAreRefused) {
  const auto c = compiled("{}");
  auto refused = [&](TapeBuilder b) { return line(b, c) == "refused"; };
  EXPECT_TRUE(refused(TapeBuilder{}));                                        // empty
  EXPECT_TRUE(refused(TapeBuilder{}.w(99)));                                  // unknown token
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeObject).w(2).key("a").w(kTapeNull)));  // entry missing
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeObject).w(1).w(0).w(kTapeNull)));        // no such key
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeNumber)));                         // number missing
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeString).w(5)));                    // text past the joined string
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeString).w(-3)));                   // no such long text
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeMasked).text(u"x")));              // masked outside an entry
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeObject).w(1).key("k", 3).w(kTapeMasked).text(u"x")));  // no such rule
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeError).w(9)));                     // bad bits
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeForeign).w(0)));                   // no such subtree
  EXPECT_TRUE(refused(TapeBuilder{}.w(kTapeNull).w(kTapeNull)));              // words left over
}

}  // namespace
}  // namespace talvern::serialize
