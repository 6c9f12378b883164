// Tokenizer tests: the public JSON test suite, deep skipping, string
// decoding, grammar details the readers rely on, and the number readers.
#include "json/tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace talvern::json {
namespace {

namespace fs = std::filesystem;

// The stream buffer iterators copy each byte as it stands, so whitespace, CR LF and NUL bytes
// reach the tokenizer unchanged. A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads every token; true when the walk ends in End.
bool walk(std::string_view text) {
  // The loop has two exits, End and Error, so it relies on next() reaching one of them for every
  // input, the empty text included.
  Tokenizer t(text);
  for (;;) {
    const Token k = t.next();
    if (k == Token::End) return true;
    if (k == Token::Error) return false;
  }
}

// Reads the root's first token, skips the rest of it, then expects End.
bool skip_root(std::string_view text) {
  Tokenizer t(text);
  if (t.next() == Token::Error) return false;
  // What is skipped depends on the first token: for `[1,2]` the rest of the array, for `5` nothing
  // more. The next() after it then has to find the end of the text.
  if (!t.skip_value()) return false;
  return t.next() == Token::End;
}

// Directory order is unspecified, so callers must not depend on it. The throwing form of the
// iterator is used: a missing directory raises an exception instead of giving an empty list.
std::vector<fs::path> suite_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(TALVERN_SHARED_DIR) / "conformance/json/test_parsing")) {
    files.push_back(e.path());
  }
  return files;
}

TEST(TokenizerSuite, AcceptsYRejectsNByWalkAndBySkip) {
  int accepted = 0, rejected = 0;
  for (const auto& path : suite_files()) {
    const std::string name = path.filename().string();
    const std::string text = read_file(path);
    // The file name prefix holds the expected verdict: y_ must be accepted, n_ must be rejected,
    // and i_ is left open by the suite, so the expectation is chosen here.
    if (name.starts_with("y_")) {
      EXPECT_TRUE(walk(text)) << name;
      EXPECT_TRUE(skip_root(text)) << name;
      ++accepted;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(walk(text)) << name;
      EXPECT_FALSE(skip_root(text)) << name;
      ++rejected;
    } else if (name.starts_with("i_")) {
      // Number ranges and nesting limits are the readers' business; the
      // tokenizer takes those. Everything else there is invalid UTF-8, an
      // unpaired surrogate escape or a byte-order mark.
      const bool syntax_only = name.starts_with("i_number_") || name == "i_structure_500_nested_arrays.json";
      EXPECT_EQ(walk(text), syntax_only) << name;
    }
  }
  // Lower bounds keep the test from passing over an empty or badly truncated suite directory,
  // where the loop above would check little or nothing.
  EXPECT_GT(accepted, 90);
  EXPECT_GT(rejected, 180);
}

// The tokens of a whole text as one string, read by next() or by parse();
// nullopt when the text is rejected.
std::optional<std::string> tokens_by_next(std::string_view text) {
  Tokenizer t(text);
  std::string out;
  for (;;) {
    const Token k = t.next();
    if (k == Token::Error) return std::nullopt;
    if (k == Token::End) return out;
    // Each token becomes its enum number, and the ones with text add it in angle brackets.
    // Recorder has to write exactly this format, because the two strings are compared directly.
    out += std::to_string(static_cast<int>(k));
    if (k == Token::Key || k == Token::String) out += "<" + std::string(t.string()) + ">";
    if (k == Token::Number) out += "<" + std::string(t.number_text()) + ">";
  }
}

// The handler given to Tokenizer::parse(). Its callbacks rebuild the string that tokens_by_next()
// makes, so a difference in token order, kind or text shows up as a string difference.
struct Recorder {
  std::string out;
  bool open(bool object) {
    out += std::to_string(static_cast<int>(object ? Token::ObjectBegin : Token::ArrayBegin));
    // close() is not told which kind of container ends, so the kind is remembered here, true for
    // an object. The innermost container is at the back.
    stack.push_back(object);
    return true;
  }
  void close() {
    // Needs an earlier open() without its close(), since back() on an empty vector is undefined.
    // The kind must be read before it is popped.
    out += std::to_string(static_cast<int>(stack.back() ? Token::ObjectEnd : Token::ArrayEnd));
    stack.pop_back();
  }
  void key(std::string_view t, bool) { out += std::to_string(static_cast<int>(Token::Key)) + "<" + std::string(t) + ">"; }
  void string(std::string_view t, bool) {
    out += std::to_string(static_cast<int>(Token::String)) + "<" + std::string(t) + ">";
  }
  bool number(std::string_view t) {
    out += std::to_string(static_cast<int>(Token::Number)) + "<" + std::string(t) + ">";
    return true;
  }
  void literal(Token t) { out += std::to_string(static_cast<int>(t)); }
  std::vector<bool> stack;
};

std::optional<std::string> tokens_by_parse(std::string_view text) {
  Tokenizer t(text);
  Recorder r;
  // What the recorder collected before an error is dropped, just as tokens_by_next() drops its
  // partial string. For rejected texts the comparison is therefore about the verdict alone.
  if (!t.parse(r)) return std::nullopt;
  return r.out;
}

// Depth 2 around `1` gives `[[1]]`. The brackets balance, so a malformed result can come only from
// `inner`.
std::string nested_arrays(std::size_t depth, std::string_view inner) {
  std::string s(depth, '[');
  s += inner;
  s.append(depth, ']');
  return s;
}

// A skip that recursed once per level would need about a million stack frames here. The checks
// after it show that the tokenizer resumes at the right place in the outer object.
TEST(TokenizerSkip, MillionDeepUnknownValueIsSkipped) {
  const std::string text = "{\"extra\": " + nested_arrays(1'000'000, "{\"k\":[1,\"x\"]}") + ", \"b\": true}";
  Tokenizer t(text);
  ASSERT_EQ(t.next(), Token::ObjectBegin);
  ASSERT_EQ(t.next(), Token::Key);
  EXPECT_EQ(t.string(), "extra");
  ASSERT_EQ(t.next(), Token::ArrayBegin);
  ASSERT_TRUE(t.skip_value());
  // Reading the first bracket raised the depth to 2. The skip consumes up to the matching bracket,
  // which leaves only the root object open.
  EXPECT_EQ(t.depth(), 1u);
  ASSERT_EQ(t.next(), Token::Key);
  EXPECT_EQ(t.string(), "b");
  EXPECT_EQ(t.next(), Token::True);
  EXPECT_EQ(t.next(), Token::ObjectEnd);
  EXPECT_EQ(t.next(), Token::End);
}

TEST(TokenizerSkip, MalformedInsideSkippedValueFails) {
  // The faults are a trailing comma, a missing colon, an unpaired surrogate, a cut literal, a
  // mismatched bracket and a leading zero. Each sits 1000 arrays deep, so the skip has to check
  // grammar and strings as well as count brackets.
  for (const std::string inner : {"1,", "{\"a\" 1}", "\"\\uD800\"", "tru", "[}", "01"}) {
    const std::string text = "{\"extra\": " + nested_arrays(1000, inner) + "}";
    Tokenizer t(text);
    ASSERT_EQ(t.next(), Token::ObjectBegin);
    ASSERT_EQ(t.next(), Token::Key);
    EXPECT_FALSE(t.skip_value()) << inner;  // straight after the key
    // The error is lasting: after a failed skip, next() must not carry on from the middle of the
    // value.
    EXPECT_EQ(t.next(), Token::Error) << inner;
  }
  // Unbalanced: the skip runs off the end of the text.
  const std::string cut = nested_arrays(10, "").substr(0, 15);
  // Ten levels make 20 bytes, and the first 15 hold ten opening and five closing brackets. Five
  // arrays are still open when the text ends.
  Tokenizer t(cut);
  ASSERT_EQ(t.next(), Token::ArrayBegin);
  EXPECT_FALSE(t.skip_value());
}

// skip_value() acts on the token read last. After a scalar it consumes nothing, and after a key it
// consumes the whole value, here `{"c": [null]}`. Reading key `d` next proves that nothing was
// left over or taken too much.
TEST(TokenizerSkip, ScalarAndKeyForms) {
  Tokenizer t("{\"a\": 5, \"b\": {\"c\": [null]}, \"d\": \"s\"}");
  ASSERT_EQ(t.next(), Token::ObjectBegin);
  ASSERT_EQ(t.next(), Token::Key);
  ASSERT_EQ(t.next(), Token::Number);
  EXPECT_TRUE(t.skip_value());  // a scalar is already complete
  ASSERT_EQ(t.next(), Token::Key);
  EXPECT_TRUE(t.skip_value());  // the whole member value
  ASSERT_EQ(t.next(), Token::Key);
  EXPECT_EQ(t.string(), "d");
  ASSERT_EQ(t.next(), Token::String);
  EXPECT_EQ(t.string(), "s");
  EXPECT_EQ(t.next(), Token::ObjectEnd);
  EXPECT_EQ(t.next(), Token::End);
}

// parse() is next() in one loop: the same tokens and the same verdicts.
TEST(TokenizerParse, SameTokensAndVerdictsAsNext) {
  std::vector<std::string> texts = {
      " {\"a\" : [1, -2.5e3, \"x\\n\", false, null, {}], \"\": true}\r\n\t", "{}", "[]", "[[],[{}]]",
      "\"s\"", "0", "-0", "", "  ", "{} x", "{}{}", "1 2", "{},", "[1,]", "{\"a\"}", "{\"a\":}",
      "{,}", "nul", "truex", "[1}", "{\"a\":1]", "[1 ,2 , 3 ]", "{ \"a\" :1 , \"b\":{ } }", "[-]",
      "[1.5e+3,0.0,-0.25E-2]", std::string("[1]\0", 4), nested_arrays(3000, "1"),
  };
  // Files of all three prefixes are useful here, since the test needs only agreement between the
  // two readers, not a known verdict.
  for (const auto& path : suite_files()) texts.push_back(read_file(path));
  // The text in the failure message is cut to 60 bytes because some inputs are thousands of
  // brackets long.
  for (const auto& text : texts) EXPECT_EQ(tokens_by_parse(text), tokens_by_next(text)) << text.substr(0, 60);
}

TEST(TokenizerGrammar, TokensAndDepth) {
  Tokenizer t(" {\"a\" : [1, -2.5e3, \"x\", false, null, {}], \"\": true}\r\n\t");
  // The depth is the one after the token was read: an opening token already counts its container
  // and a closing token no longer does. Keys and scalars show the depth of the container around
  // them. End stands twice because next() must keep returning it.
  const std::vector<std::pair<Token, std::size_t>> want = {
      {Token::ObjectBegin, 1}, {Token::Key, 1},       {Token::ArrayBegin, 2}, {Token::Number, 2},
      {Token::Number, 2},      {Token::String, 2},    {Token::False, 2},      {Token::Null, 2},
      {Token::ObjectBegin, 3}, {Token::ObjectEnd, 2}, {Token::ArrayEnd, 1},   {Token::Key, 1},
      {Token::True, 1},        {Token::ObjectEnd, 0}, {Token::End, 0},        {Token::End, 0},
  };
  for (const auto& [tok, depth] : want) {
    EXPECT_EQ(t.next(), tok);
    EXPECT_EQ(t.depth(), depth);
  }
  Tokenizer n("[-2.5e3]");
  n.next();
  ASSERT_EQ(n.next(), Token::Number);
  EXPECT_EQ(n.number_text(), "-2.5e3");
}

TEST(TokenizerGrammar, RootAndWhitespaceRules) {
  // Only space, tab, CR and LF count as whitespace, so form feed and vertical tab are refused. The
  // last case passes its length explicitly, because a plain literal would stop at the NUL and
  // become the valid text `[1]`.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{}", true},        {"{} \n\r\t", true}, {"\"s\"", true},     {"0", true},
      {"-0", true},        {"", false},         {"  ", false},       {"{} x", false},
      {"{}{}", false},     {"1 2", false},      {"{},", false},      {"\f{}", false},
      {"{}\v", false},     {"01", false},       {"1.", false},       {".5", false},
      {"+1", false},       {"1e", false},       {"-", false},        {"NaN", false},
      {"[1,]", false},     {"{\"a\"}", false},  {"{\"a\":}", false}, {"{,}", false},
      {"nul", false},      {"truex", false},    {"[1}", false},      {"{\"a\":1]", false},
      {std::string("[1]\0", 4), false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(walk(text), ok) << text;
}

// Decodes the one string value `json`; nullopt when the tokenizer rejects it.
std::optional<std::string> decode(std::string_view json) {
  Tokenizer t(json);
  if (t.next() != Token::String) return std::nullopt;
  // The text is copied before next() is called again, so the result does not depend on how long
  // the tokenizer's view stays valid.
  std::string s(t.string());
  if (t.next() != Token::End) return std::nullopt;
  return s;
}

TEST(TokenizerStrings, EscapesDecode) {
  // A surrogate pair becomes one four-byte character: D834 DD1E is 0x10000 + (0x34 << 10) + 0x11E
  // = U+1D11E, encoded as F0 9D 84 9E. DBFF DFFF gives U+10FFFF, the highest code point. Byte 7F
  // may stand unescaped, since JSON forbids only control bytes below 20.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("a\u0041b")", "aAb"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u20AC")", "\xE2\x82\xAC"},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"\xC3\xA9\\n\xF0\x9F\x98\x80\"", "\xC3\xA9\n\xF0\x9F\x98\x80"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(decode(json), want) << json;
}

TEST(TokenizerStrings, Rejections) {
  // Covered are lone and swapped surrogates, bad escapes, raw control bytes, and unterminated
  // strings. Among the invalid UTF-8, C0 80 is an overlong NUL, ED A0 80 encodes a surrogate, F5
  // starts a value above U+10FFFF, and E2 82 is a cut sequence.
  for (const std::string& json : std::vector<std::string>{
           R"("\uD800")", R"("\uD800x")", R"("\uD800\u0041")", R"("\uD800\uD800")", R"("\uDC00")",
           R"("\uDC00\uD800")", R"("\u12G4")", R"("\u12")", R"("\x")", R"("\U0041")", R"("\')",
           "\"\t\"", "\"a\nb\"", "\"\x1F\"", std::string("\"\0\"", 3), "\"\xC0\x80\"",
           "\"\xED\xA0\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"",
           "\"\\n\xFF\"", "\"abc", "\"abc\\",
       }) {
    EXPECT_EQ(decode(json), std::nullopt) << json;
  }
}

TEST(TokenizerStrings, UnescapedStringIsViewIntoInput) {
  const std::string text = "[\"plain text, long enough for the word scan\", \"esc\\taped\"]";
  Tokenizer t(text);
  t.next();
  ASSERT_EQ(t.next(), Token::String);
  // A data pointer inside the input buffer proves that an escape-free string was not copied. The
  // escaped string below cannot be such a view, because its decoded text differs from the input
  // bytes.
  EXPECT_GE(t.string().data(), text.data());
  EXPECT_LT(t.string().data(), text.data() + text.size());
  ASSERT_EQ(t.next(), Token::String);
  EXPECT_EQ(t.string(), "esc\taped");
}

// The eight-byte scan must stop at a quote, backslash, control byte or
// non-ASCII byte wherever it falls in the word.
TEST(TokenizerStrings, SpecialByteAtEveryOffset) {
  // Lengths up to 23 cover two full eight-byte words plus a tail of seven, so the special byte
  // falls at every offset of a word and also in the remainder.
  for (std::size_t len = 0; len < 24; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      std::string body(len, 'a');
      body[at] = '\x01';
      EXPECT_EQ(decode("\"" + body + "\""), std::nullopt) << len << " " << at;
      // FF never occurs in valid UTF-8, so it must be rejected at any position, like the raw
      // control byte before it.
      body[at] = '\xFF';
      EXPECT_EQ(decode("\"" + body + "\""), std::nullopt) << len << " " << at;
      std::string esc = body;
      // The escape takes two bytes of input but gives one byte of output, so what follows it is
      // shifted against the word boundaries. With length 3 and offset 1 the body is `a\na` and
      // decodes to three bytes.
      esc.replace(at, 1, "\\n");
      std::string want(len, 'a');
      want[at] = '\n';
      EXPECT_EQ(decode("\"" + esc + "\""), want) << len << " " << at;
      std::string multi = body;
      multi.replace(at, 1, "\xC3\xA9");
      std::string want_multi(len, 'a');
      want_multi.replace(at, 1, "\xC3\xA9");
      EXPECT_EQ(decode("\"" + multi + "\""), want_multi) << len << " " << at;
    }
    // A quote inside ends the string early, leaving garbage after the root.
    if (len > 1) {
      // With length 3 the input is `"aa"a"`: the string ends after `aa`, and the `a` behind it is
      // no valid end of the text, so decode() gives nullopt.
      EXPECT_EQ(decode("\"" + std::string(len - 1, 'a') + "\"a\""), std::nullopt);
    }
  }
}

// What a string's readers are told besides its text: whether it is all
// ASCII and whether it holds a byte JSON must escape, for keys and values,
// through next() and through parse().
TEST(TokenizerStrings, AsciiAndEscapeFlags) {
  struct Case {
    std::string json;  // one string literal
    bool ascii;
    bool needs_escape;
  };
  const std::vector<Case> cases = {
      {R"("plain")", true, false},
      {R"("")", true, false},
      {"\"caf\xC3\xA9\"", false, false},
      {"\"long plain text past sixteen bytes \xE2\x82\xAC\"", false, false},
      {R"("a\/b")", true, false},
      {R"("\u0041\u007f")", true, false},
      {R"("\u00e9")", false, false},
      {R"("\uD834\uDD1E")", false, false},
      {R"("\u009b")", false, false},
      {"\"\xC3\xA9\\/\"", false, false},
      {R"("a\"b")", true, true},
      {R"("a\\b")", true, true},
      {R"("\n")", true, true},
      {R"("\t\b\f\r")", true, true},
      {R"("\u001b[1m")", true, true},
      {R"("\u0000")", true, true},
      {R"("\u0022")", true, true},
      {R"("\u005C")", true, true},
      {R"("\u001f\u00e9")", false, true},
      {"\"\xC3\xA9 then \\n\"", false, true},
  };
  struct Sink {
    std::vector<std::pair<bool, bool>> flags;
    // Must be set before parse() runs, because the callbacks dereference it. They ask the
    // tokenizer during the call, while its flags still belong to the string being reported.
    const Tokenizer* tok = nullptr;
    bool open(bool) { return true; }
    void close() {}
    void key(std::string_view, bool) { flags.emplace_back(tok->string_ascii(), tok->string_needs_escape()); }
    void string(std::string_view, bool) { flags.emplace_back(tok->string_ascii(), tok->string_needs_escape()); }
    bool number(std::string_view) { return true; }
    void literal(Token) {}
  };
  for (const Case& c : cases) {
    // The literal appears once as a key and once as an array element, as in `{"plain":["plain"]}`.
    // That is why exactly two equal flag pairs are expected below.
    const std::string text = "{" + c.json + ":[" + c.json + "]}";
    const std::pair<bool, bool> want{c.ascii, c.needs_escape};
    Tokenizer t(text);
    std::vector<std::pair<bool, bool>> seen;
    // The loop also stops on Error. `seen` is then normally too short, and the comparison after it
    // reports the case.
    for (Token k = t.next(); k != Token::End && k != Token::Error; k = t.next()) {
      if (k == Token::Key || k == Token::String) seen.emplace_back(t.string_ascii(), t.string_needs_escape());
    }
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{want, want})) << c.json;
    Tokenizer p(text);
    Sink sink;
    sink.tok = &p;
    ASSERT_TRUE(p.parse(sink)) << c.json;
    EXPECT_EQ(sink.flags, (std::vector<std::pair<bool, bool>>{want, want})) << c.json;
  }
}

TEST(NumberReaders, Kinds) {
  constexpr auto kNone = std::nullopt;
  struct Case {
    const char* text;
    // In these three fields nullopt means that the reader must refuse the text, which differs from
    // a result of zero.
    std::optional<std::uint64_t> u;
    std::optional<std::int64_t> i;
    std::optional<double> d;
  };
  // The integer cases sit on the limits: 2^64-1 fits and 2^64 does not, -2^63 fits and one less
  // does not. A fraction or exponent rules out both integer readers even for whole values such as
  // `1e2`. As a double, overflow is refused while underflow gives zero. Malformed texts must be
  // refused by the readers themselves, as no tokenizer runs first.
  const std::vector<Case> cases = {
      {"0", 0, kNone, 0.0},
      {"7", 7, kNone, 7.0},
      {"18446744073709551615", UINT64_MAX, kNone, 18446744073709551615.0},
      {"18446744073709551616", kNone, kNone, 18446744073709551616.0},
      {"-1", kNone, -1, -1.0},
      {"-9223372036854775808", kNone, INT64_MIN, -9223372036854775808.0},
      {"-9223372036854775809", kNone, kNone, -9223372036854775809.0},
      {"-18446744073709551616", kNone, kNone, -18446744073709551616.0},
      {"1.0", kNone, kNone, 1.0},
      {"1e2", kNone, kNone, 100.0},
      {"-1E+2", kNone, kNone, -100.0},
      {"1e308", kNone, kNone, 1e308},
      {"1.7976931348623157e308", kNone, kNone, 1.7976931348623157e308},
      {"1e309", kNone, kNone, kNone},
      {"-1e309", kNone, kNone, kNone},
      {"1.5e+9999", kNone, kNone, kNone},
      {"100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000",
       kNone, kNone, kNone},
      {"1e-400", kNone, kNone, 0.0},
      {"123.456e-789", kNone, kNone, 0.0},
      {"0.0000000000000000000000000000000000000000000000000001e-300", kNone, kNone, 0.0},
      {"4.9e-324", kNone, kNone, 4.9e-324},
      {"01", kNone, kNone, kNone},
      {"-01", kNone, kNone, kNone},
      {"1.", kNone, kNone, kNone},
      {"", kNone, kNone, kNone},
      {"-", kNone, kNone, kNone},
      {"1x", kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_as_u64(c.text), c.u) << c.text;
    EXPECT_EQ(number_as_negative_i64(c.text), c.i) << c.text;
    // The comparison is exact, without a tolerance, so the reader must return the same double as
    // the compiler's literal.
    EXPECT_EQ(number_as_double(c.text), c.d) << c.text;
  }
}

TEST(NumberReaders, SignOfZeroIsKept) {
  for (const char* text : {"-0", "-0.0", "-0e5", "-1e-400", "-123.456e-789"}) {
    // An integer cannot hold a negative zero, so `-0` is refused here and left to the double
    // reader, which can keep the sign.
    EXPECT_EQ(number_as_negative_i64(text), std::nullopt) << text;
    const auto d = number_as_double(text);
    ASSERT_TRUE(d.has_value()) << text;
    EXPECT_EQ(*d, 0.0) << text;
    // Since 0.0 == -0.0 is true, the equality above cannot see a lost sign; only signbit can.
    EXPECT_TRUE(std::signbit(*d)) << text;
  }
  EXPECT_FALSE(std::signbit(*number_as_double("1e-400")));
}

}  // namespace
}  // namespace talvern::json
