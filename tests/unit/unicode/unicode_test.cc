// Unit tests of the Unicode services: lower-casing (special mappings and
// Final_Sigma), property resolution, the Perl classes and case folding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace talvern::unicode {
namespace {

// Both ends of a range are inclusive. The scan is linear and needs no order, so it works on a list
// in any state, and an empty list holds nothing.
bool has(const Ranges& r, char32_t c) {
  return std::any_of(r.begin(), r.end(), [c](const Range& x) { return x.first <= c && c <= x.last; });
}

// Counts code points rather than ranges. The ends are inclusive, hence the + 1: a single range 'a'
// to 'z' gives 26. Overlapping ranges would be counted twice, so the sum is the size of the set
// only when the ranges are disjoint.
std::size_t size_of(const Ranges& r) {
  std::size_t n = 0;
  for (const auto& x : r) n += x.last - x.first + 1;
  return n;
}

// Sorted, non-overlapping, non-adjacent, no surrogates.
void expect_canonical(const Ranges& r) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_LE(r[i].first, r[i].last);
    // This is an overlap test, not a test of the end points: a range from 0 to 0x10FFFF fails even
    // though neither end is a surrogate. The cast makes the failure message print a number in hex.
    EXPECT_FALSE(r[i].first <= 0xDFFF && r[i].last >= 0xD800) << std::hex << std::uint32_t(r[i].first);
    if (i > 0) {
      // The strict comparison with last + 1 covers order, overlap and adjacency at once. 'a'-'c'
      // followed by 'd'-'f' fails, because 'd' equals 'c' + 1 and the two should have been one
      // range.
      EXPECT_GT(r[i].first, r[i - 1].last + 1);
    }
  }
}

TEST(Lowercase, Cases) {
  struct Case {
    // The strings are UTF-8 and end at the first NUL, so input with an embedded NUL can't be a row
    // here and is checked after the loop.
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Hello World_42", "hello world_42"},
      {"\xC4\xB0", "i\xCC\x87"},                        // İ -> i + U+0307
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"ÀÉÎ", "àéî"},
      {"ΟΔΟΣ", "οδος"},                                  // final sigma
      {"ΣΑΣ ΣΑΣ", "σας σας"},
      {"Σ", "σ"},                                        // nothing cased before
      {" Σ ", " σ "},
      {"ΑΣ.", "ας."},                                    // '.' is case-ignorable, then end
      {"ΑΣ.Β", "ασ.β"},                                  // cased letter after the ignorable
      {"ΑΣ!", "ας!"},
      {"ΑΣ\xCC\x81", "ας\xCC\x81"},                      // combining mark after
      {"ΑΣ\xCC\x81Β", "ασ\xCC\x81β"},
      {"Α\xCC\x81Σ", "α\xCC\x81ς"},                      // combining mark before is skipped
      {".Σ", ".σ"},
      {"ΑΣΑ", "ασα"},
      {"\xE2\x84\xAA", "k"},                             // KELVIN SIGN -> k
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},          // DESERET CAPITAL LONG I
      {"ǅ", "ǆ"},
      {"ß", "ß"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lowercase(c.in), c.out) << c.in;
  }
  // The explicit length of 3 keeps the NUL and the B after it. Built from the bare literal, both
  // strings would end after the first letter and the check would prove nothing about NUL.
  EXPECT_EQ(to_lowercase(std::string_view("A\0B", 3)), std::string("a\0b", 3));
  // Every ASCII byte at every position of an eight-byte word (the ASCII
  // path works a word at a time), also after a non-ASCII character.
  std::string all, want;
  // Stops at 127 so that the buffer stays pure ASCII; a higher byte would be part of a multi-byte
  // sequence or invalid.
  for (int b = 0; b < 128; ++b) {
    all.push_back(static_cast<char>(b));
    // Only A to Z move, by 32: 'A' is 65 and becomes 97, 'a'. The neighbours '@' and '[' must stay
    // as they are, which catches a range test that is off by one.
    want.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
  }
  // Byte b of the buffer lands at offset shift + b, so the eight shifts take it through each
  // remainder modulo 8. The padding is upper case as well, so the bytes before the buffer have to
  // change too.
  for (std::size_t shift = 0; shift < 8; ++shift) {
    const std::string pad(shift, 'Q'), low(shift, 'q');
    EXPECT_EQ(to_lowercase(pad + all), low + want) << shift;
    // The leading letter takes two bytes in UTF-8, so the ASCII run no longer starts at the
    // beginning of the input, and the trailing letter ends the run before the input does.
    EXPECT_EQ(to_lowercase("Ä" + pad + all + "Ö"), "ä" + low + want + "ö") << shift;
  }
  // Invalid bytes pass through unchanged.
  EXPECT_EQ(to_lowercase("A\xFF\xC3"), "a\xFF\xC3");
  // append_lowercase appends.
  std::string out = "x";
  append_lowercase("YZ", out);
  EXPECT_EQ(out, "xyz");
}

TEST(Property, ResolvesNamesAliasesAndLooseForms) {
  // Case, spaces, underscores, hyphens and a leading "Is" make no difference to the lookup. The
  // last spelling ends in the three UTF-8 bytes of U+2603, which must be ignored as well. A tab is
  // not ignored: the Errors test expects "Gr\tek" to fail.
  const char* greek[] = {"Greek", "GREEK", "greek", "Gr_ee-k", "G reek", "IsGreek", "Is_Greek",
                         "__Greek__", "Greek ", "Grek", "Greek\xE2\x98\x83"};
  const auto ref = resolve_property("Greek");
  // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
  // without a value.
  ASSERT_TRUE(ref.ok());
  EXPECT_TRUE(has(*ref, 0x03B1));
  EXPECT_FALSE(has(*ref, 0x0342));  // Inherited; only its extensions list Greek
  EXPECT_FALSE(has(*ref, 'a'));
  for (const char* g : greek) {
    const auto r = resolve_property(g);
    ASSERT_TRUE(r.ok()) << g;
    EXPECT_EQ(*r, *ref) << g;
  }
  // Only the first element names std::pair; it fixes the element type as a pair of C strings, and
  // the later braces convert to it. The rows show that the property name is matched as loosely as
  // the value, including the "is" prefix.
  for (auto [n, v] : {std::pair{"sc", "Grek"}, {"Script", "greek"}, {"isSc", "Greek"}}) {
    const auto r = resolve_property_value(n, v);
    ASSERT_TRUE(r.ok()) << n << "=" << v;
    EXPECT_EQ(*r, *ref);
  }
  // Script_Extensions gives a different set from Script: U+0342 was absent from the plain Greek
  // set above and is present here.
  const auto scx = resolve_property_value("scx", "Greek");
  ASSERT_TRUE(scx.ok());
  EXPECT_TRUE(has(*scx, 0x0342));
  EXPECT_TRUE(has(*scx, 0x03B1));

  const auto lu = resolve_property("Lu");
  ASSERT_TRUE(lu.ok());
  for (const char* s : {"lu", "Uppercase_Letter", "uppercase letter", " Uppercase_Letter "}) {
    const auto r = resolve_property(s);
    ASSERT_TRUE(r.ok()) << s;
    EXPECT_EQ(*r, *lu) << s;
  }
  // The bare category name and the explicit gc= form must yield the same set.
  const auto gclu = resolve_property_value("gc", "Lu");
  ASSERT_TRUE(gclu.ok());
  EXPECT_EQ(*gclu, *lu);
  EXPECT_TRUE(has(*lu, 'A'));
  EXPECT_FALSE(has(*lu, 'a'));
}

TEST(Property, BareNameOrderAndExceptions) {
  struct Case {
    // Several of these names could be read in more than one way: "sc", "cf" and "lc" are also
    // short names of properties, yet as bare names they must give general categories. The pairs of
    // code points are picked to tell the readings apart.
    const char* name;
    char32_t in;
    // Often a near miss instead of an arbitrary outsider. U+00AA is outside "lc" but inside
    // "Lower", so the two rows together show that these are different sets.
    char32_t out;
  } cases[] = {
      {"sc", '$', 'a'},          // Currency_Symbol, not Script
      {"cf", 0x200B, 'a'},       // Format
      {"lc", 0x01C5, 0x00AA},    // Cased_Letter: Lt in, Lo out
      {"Lower", 0x00AA, 'A'},    // binary Lowercase includes U+00AA (Lo)
      {"space", 0x3000, 'a'},    // White_Space
      {"L", 0x4E00, '1'},
      {"IsL", 'x', '1'},
      {"isother", 0x0378, 'a'},  // Other includes unassigned
      {"C", 0xE000, 'a'},
      {"N", '7', 'x'},
      {"Alphabetic", 0x00E9, '1'},
      {"alpha", 'a', '-'},
      {"ExtPict", 0x1F600, 'a'},
      {"Emoji", 0x1F600, 'a'},
      {"ID_Start", 'a', '1'},
      {"Assigned", 0xE000, 0x0378},
      {"ASCII", 0x7F, 0x80},
      {"Any", 0x10FFFF, 0xD800},  // surrogates are never in a set
      {"Latin", 'a', 0x03B1},
      {"Zyyy", '1', 'a'},
  };
  for (const auto& c : cases) {
    const auto r = resolve_property(c.name);
    ASSERT_TRUE(r.ok()) << c.name;
    // Checked for each resolved set, since has() would also accept a badly ordered or overlapping
    // list.
    expect_canonical(*r);
    EXPECT_TRUE(has(*r, c.in)) << c.name;
    EXPECT_FALSE(has(*r, c.out)) << c.name;
  }
}

// Every binary property the dialect lists, by long name and by its short
// alias, with one member and one non-member.
TEST(Property, BinaryProperties) {
  struct Case {
    const char* name;
    const char* alias;
    char32_t in;
    // Where possible this is a close neighbour. 'A' is Uppercase but not Other_Uppercase, '+' is
    // Math but not Other_Math, and U+037A is in ID_Start but not in XID_Start, so a mix-up of two
    // related tables fails here.
    char32_t out;
  } cases[] = {
      {"ASCII_Hex_Digit", "AHex", 'f', 'g'},
      {"Alphabetic", "Alpha", 0x00E9, '1'},
      {"Bidi_Control", "Bidi_C", 0x200E, 'a'},
      {"Bidi_Mirrored", "Bidi_M", '(', 'a'},
      {"Case_Ignorable", "CI", '.', 'a'},
      {"Cased", "cased", 0x00AA, 0x01BB},
      {"Changes_When_Casefolded", "CWCF", 'A', 'a'},
      {"Changes_When_Casemapped", "CWCM", 'a', '1'},
      {"Changes_When_Lowercased", "CWL", 'A', 'a'},
      {"Changes_When_Titlecased", "CWT", 'a', 'A'},
      {"Changes_When_Uppercased", "CWU", 'a', 'A'},
      {"Dash", "dash", '-', '_'},
      {"Default_Ignorable_Code_Point", "DI", 0x00AD, 'a'},
      {"Deprecated", "Dep", 0x0149, 'a'},
      {"Diacritic", "Dia", '^', 'a'},
      {"Emoji", "emoji", 0x1F600, 'a'},
      {"Emoji_Component", "EComp", '#', 'a'},
      {"Emoji_Modifier", "EMod", 0x1F3FB, 'a'},
      {"Emoji_Modifier_Base", "EBase", 0x261D, 'a'},
      {"Emoji_Presentation", "EPres", 0x1F600, '#'},
      {"Extended_Pictographic", "ExtPict", 0x00A9, 'a'},
      {"Extender", "Ext", 0x00B7, 'a'},
      {"Grapheme_Base", "Gr_Base", 'a', 0x0301},
      {"Grapheme_Extend", "Gr_Ext", 0x0301, 'a'},
      {"Grapheme_Link", "Gr_Link", 0x094D, 'a'},
      {"Hex_Digit", "Hex", 0xFF21, 'g'},
      {"Hyphen", "hyphen", '-', '_'},
      {"IDS_Binary_Operator", "IDSB", 0x2FF0, 'a'},
      {"IDS_Trinary_Operator", "IDST", 0x2FF2, 'a'},
      {"IDS_Unary_Operator", "IDSU", 0x2FFE, 'a'},
      {"ID_Compat_Math_Continue", "ID_Compat_Math_Continue", 0x00B2, 'a'},
      {"ID_Compat_Math_Start", "ID_Compat_Math_Start", 0x2202, 'a'},
      {"ID_Continue", "IDC", '1', '-'},
      {"ID_Start", "IDS", 'a', '1'},
      {"Ideographic", "Ideo", 0x4E00, 'a'},
      {"Join_Control", "Join_C", 0x200D, 0x200B},
      {"Logical_Order_Exception", "LOE", 0x0E40, 'a'},
      {"Lowercase", "Lower", 0x00AA, 'A'},
      {"Math", "math", '+', '-'},
      {"Modifier_Combining_Mark", "MCM", 0x0654, 'a'},
      {"Noncharacter_Code_Point", "NChar", 0xFFFF, 0xFFFD},
      {"Other_Alphabetic", "OAlpha", 0x0345, 'a'},
      {"Other_Default_Ignorable_Code_Point", "ODI", 0x034F, 'a'},
      {"Other_Grapheme_Extend", "OGr_Ext", 0x09BE, 'a'},
      {"Other_ID_Continue", "OIDC", 0x00B7, 'a'},
      {"Other_ID_Start", "OIDS", 0x2118, 'a'},
      {"Other_Lowercase", "OLower", 0x00AA, 'a'},
      {"Other_Math", "OMath", '^', '+'},
      {"Other_Uppercase", "OUpper", 0x2160, 'A'},
      {"Pattern_Syntax", "Pat_Syn", '!', 'a'},
      {"Pattern_White_Space", "Pat_WS", 0x200E, 0x00A0},
      {"Prepended_Concatenation_Mark", "PCM", 0x0600, 'a'},
      {"Quotation_Mark", "QMark", '"', 'a'},
      {"Radical", "radical", 0x2E80, 'a'},
      {"Regional_Indicator", "RI", 0x1F1E6, 'a'},
      {"Sentence_Terminal", "STerm", '!', ','},
      {"Soft_Dotted", "SD", 'i', 'a'},
      {"Terminal_Punctuation", "Term", ',', 'a'},
      {"Unified_Ideograph", "UIdeo", 0x4E00, 0x2E80},
      {"Uppercase", "Upper", 0x2160, 'a'},
      {"Variation_Selector", "VS", 0xFE0F, 'a'},
      {"White_Space", "WSpace", 0x0085, 0x200B},
      {"XID_Continue", "XIDC", '_', 0x037A},
      {"XID_Start", "XIDS", 'a', 0x037A},
  };
  for (const auto& c : cases) {
    const auto a = resolve_property(c.name);
    const auto b = resolve_property(c.alias);
    // Both results are needed before either is dereferenced. The message gives the long name even
    // when it is the alias that failed.
    ASSERT_TRUE(a.ok() && b.ok()) << c.name;
    EXPECT_EQ(*a, *b) << c.name;
    // Checking the set found by the long name is enough, as the alias has just been compared equal
    // to it.
    expect_canonical(*a);
    EXPECT_TRUE(has(*a, c.in)) << c.name;
    EXPECT_FALSE(has(*a, c.out)) << c.name;
    // With a value, a binary property is a known name without values.
    const auto v = resolve_property_value(c.name, "Yes");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), PropertyError::ValueNotFound);
  }
}

TEST(Property, Errors) {
  struct Case {
    const char* name;
    // PropertyNotFound means that the bare name matches nothing usable, which includes properties
    // that need a value, such as "gc" or "Age". ValueNotFound is for names that Unicode defines as
    // a category or script but for which no set is available, such as "Cs" or "Hrkt".
    PropertyError err;
  } bare[] = {
      {"Foo", PropertyError::PropertyNotFound},     {"", PropertyError::PropertyNotFound},
      {"IsC", PropertyError::PropertyNotFound},     {"isc", PropertyError::PropertyNotFound},
      {"Age", PropertyError::PropertyNotFound},     {"gc", PropertyError::PropertyNotFound},
      {"scx", PropertyError::PropertyNotFound},     {"Block", PropertyError::PropertyNotFound},
      {"InCB", PropertyError::PropertyNotFound},    {"L&", PropertyError::PropertyNotFound},
      {"Gr\tek", PropertyError::PropertyNotFound},  {"Gr\xD0\xB5\xD0\xB5k", PropertyError::PropertyNotFound},
      {"Surrogate", PropertyError::ValueNotFound},  {"Cs", PropertyError::ValueNotFound},
      {"Hrkt", PropertyError::ValueNotFound},       {"Unknown", PropertyError::ValueNotFound},
  };
  // "IsC" must fail although "C" and "IsL" both resolve in the test of bare names: the "is" prefix
  // is not dropped in this one case.
  for (const auto& c : bare) {
    const auto r = resolve_property(c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.err) << c.name;
  }
  struct VCase {
    const char* name;
    const char* value;
    // The property name is judged first, so an empty or unknown name gives PropertyNotFound
    // whatever the value is. Once the name is known, a bad value gives ValueNotFound, and so does
    // a property without supported values, such as "Block" or "bc".
    PropertyError err;
  } valued[] = {
      {"foo", "bar", PropertyError::PropertyNotFound},
      {"", "Greek", PropertyError::PropertyNotFound},
      {"", "", PropertyError::PropertyNotFound},
      {"sc", "", PropertyError::ValueNotFound},
      {"sc", "Any", PropertyError::ValueNotFound},
      {"sc", "Greek=x", PropertyError::ValueNotFound},
      {"sc", "Zzzz", PropertyError::ValueNotFound},
      {"scx", "Hrkt", PropertyError::ValueNotFound},
      {"gc", "Cs", PropertyError::ValueNotFound},
      {"Block", "Greek", PropertyError::ValueNotFound},
      {"bc", "L", PropertyError::ValueNotFound},
      {"Alphabetic", "Yes", PropertyError::ValueNotFound},
      {"incb", "Linker", PropertyError::ValueNotFound},
      {"age", "1_1", PropertyError::ValueNotFound},
      {"age", "6", PropertyError::ValueNotFound},
      {"age", "01.1", PropertyError::ValueNotFound},
      {"age", "na", PropertyError::ValueNotFound},
      {"age", "Unassigned", PropertyError::ValueNotFound},
      {"gcb", "E_Base", PropertyError::ValueNotFound},
      {"gcb", "Other", PropertyError::ValueNotFound},
      {"wb", "Glue_After_Zwj", PropertyError::ValueNotFound},
      {"sb", "xx", PropertyError::ValueNotFound},
  };
  // The numeric ages are strict: "6" lacks its minor part, "01.1" has a leading zero and "1_1" has
  // the wrong separator. "Greek=x" is taken as one value and not split again.
  for (const auto& c : valued) {
    const auto r = resolve_property_value(c.name, c.value);
    ASSERT_FALSE(r.ok()) << c.name << "=" << c.value;
    EXPECT_EQ(r.error(), c.err) << c.name << "=" << c.value;
  }
}

TEST(Property, AgeIsCumulativeWithItsSpellings) {
  const auto a32 = resolve_property_value("age", "3.2");
  ASSERT_TRUE(a32.ok());
  // The V form follows the loose rules, so all three spellings reduce to "v32". The property name
  // takes the "is" prefix here too.
  for (const char* v : {"V3_2", "v32", "V 3_2"}) {
    const auto r = resolve_property_value("isAge", v);
    ASSERT_TRUE(r.ok()) << v;
    EXPECT_EQ(*r, *a32);
  }
  // A dot is not among the ignored characters, so this matches neither the V form nor the plain
  // number.
  EXPECT_FALSE(resolve_property_value("age", "V3.2").ok());
  EXPECT_TRUE(has(*a32, 'A'));        // 1.1
  EXPECT_TRUE(has(*a32, 0x20AC));     // EURO SIGN, 2.1
  EXPECT_TRUE(has(*a32, 0x0220));     // 3.2
  EXPECT_FALSE(has(*a32, 0x0237));    // 4.1
  EXPECT_FALSE(has(*a32, 0x1F600));   // 6.1
  const auto a11 = resolve_property_value("age", "1.1");
  const auto a160 = resolve_property_value("age", "16.0");
  ASSERT_TRUE(a11.ok() && a160.ok());
  // A later age contains the earlier ones, so the set must grow from 1.1 to 3.2.
  EXPECT_LT(size_of(*a11), size_of(*a32));
  // Age 16.0 is every assigned code point plus the 66 noncharacters (which
  // have an age but are gc=Cn).
  const auto assigned = resolve_property("Assigned");
  ASSERT_TRUE(assigned.ok());
  // The 66 are the 32 code points U+FDD0 to U+FDEF plus the last two of each of the 17 planes: 32
  // + 34. Surrogates don't disturb the sum, as neither set holds them.
  EXPECT_EQ(size_of(*a160), size_of(*assigned) + 66);
  EXPECT_TRUE(has(*a160, 0xFDD0));
  EXPECT_FALSE(has(*assigned, 0xFDD0));
}

TEST(Property, SegmentationValues) {
  struct Case {
    const char* name;
    // Short value names belong to their property: "ex" is Extend under gcb but ExtendNumLet under
    // wb, and "sc" under sb is the class of the comma, not a script or a currency sign. A lookup
    // shared between the properties would fail these rows.
    const char* value;
    char32_t in;
    char32_t out;
  } cases[] = {
      {"gcb", "Extend", 0x0301, 'a'},
      {"GCB", "ex", 0x0301, 'a'},
      {"Grapheme_Cluster_Break", "LF", '\n', '\r'},
      {"gcb", "ZWJ", 0x200D, 0x200C},
      {"wb", "Katakana", 0x30A2, 'a'},
      {"wb", "ex", '_', 0x0301},  // ExtendNumLet, not Extend
      {"wb", "extend", 0x0301, '_'},
      {"WB", "LE", 'a', '1'},
      {"sb", "ATerm", '.', '!'},
      {"sb", "sc", ',', '.'},
      {"Sentence_Break", "Upper", 'A', 'a'},
  };
  for (const auto& c : cases) {
    const auto r = resolve_property_value(c.name, c.value);
    ASSERT_TRUE(r.ok()) << c.name << "=" << c.value;
    expect_canonical(*r);
    EXPECT_TRUE(has(*r, c.in)) << c.name << "=" << c.value;
    EXPECT_FALSE(has(*r, c.out)) << c.name << "=" << c.value;
  }
}

TEST(Perl, Classes) {
  // The three sizes are exact and depend on the Unicode version of the tables, so an update of the
  // data can change them. Decimal digits come in runs of ten, so 760 stands for 76 runs.
  EXPECT_EQ(size_of(perl_digit()), 760u);
  EXPECT_EQ(size_of(perl_space()), 25u);
  EXPECT_EQ(size_of(perl_word()), 144667u);
  expect_canonical(perl_word());
  const auto nd = resolve_property("Nd");
  const auto ws = resolve_property("White_Space");
  ASSERT_TRUE(nd.ok() && ws.ok());
  EXPECT_EQ(perl_digit(), *nd);
  EXPECT_EQ(perl_space(), *ws);
  // is_word_char and is_white_space agree with the range tables everywhere.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Jumps over the surrogates, which the tables never contain. The body then runs for U+E000
    // itself, so no valid code point is lost.
    if (c == 0xD800) c = 0xE000;
    // ASSERT stops at the first mismatch; with EXPECT one wrong table could print a message for
    // each of more than a million code points.
    ASSERT_EQ(is_word_char(c), has(perl_word(), c)) << std::hex << std::uint32_t(c);
    ASSERT_EQ(is_white_space(c), has(perl_space(), c)) << std::hex << std::uint32_t(c);
  }
}

Ranges closure_of(char32_t c) {
  Ranges out;
  // The function appends to the list and promises no order, so the result is sorted before it is
  // compared. Neighbouring members stay separate: the sigma orbit yields U+03C2 and U+03C3 as two
  // ranges, so expect_canonical would reject this list.
  add_simple_case_fold_closure({c, c}, out);
  std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  return out;
}

TEST(CaseFold, ClosureOfSingleCodePoints) {
  struct Case {
    char32_t c;
    // Must be in ascending order, because closure_of sorts its result and the comparison is
    // element by element. U+0130 and U+0131 stand alone, as simple folding ties neither of them to
    // 'i'.
    std::vector<char32_t> orbit;
  } cases[] = {
      {'k', {'K', 'k', 0x212A}},
      {'K', {'K', 'k', 0x212A}},
      {0x212A, {'K', 'k', 0x212A}},
      {'s', {'S', 's', 0x017F}},
      {0x017F, {'S', 's', 0x017F}},
      {0x03A3, {0x03A3, 0x03C2, 0x03C3}},
      {0x03C2, {0x03A3, 0x03C2, 0x03C3}},
      {0x03B8, {0x0398, 0x03B8, 0x03D1, 0x03F4}},
      {0x00DF, {0x00DF, 0x1E9E}},
      {'i', {'I', 'i'}},
      {0x0130, {0x0130}},
      {0x0131, {0x0131}},
      {'1', {'1'}},
  };
  for (const auto& c : cases) {
    Ranges want;
    // One range per member, even for adjacent ones, to match the unmerged output of the closure.
    for (char32_t m : c.orbit) want.push_back({m, m});
    EXPECT_EQ(closure_of(c.c), want) << std::hex << std::uint32_t(c.c);
    for (char32_t m : c.orbit) {
      // All members of an orbit must fold to the same code point, whichever of them was the
      // starting point.
      EXPECT_EQ(std::uint32_t(simple_fold(m)), std::uint32_t(simple_fold(c.c))) << std::hex << std::uint32_t(m);
    }
  }
  // The loop above only proves that members agree with each other; a fold to the capital would
  // pass it too. These lines fix the actual targets, and show that a character without case folds
  // to itself.
  EXPECT_EQ(std::uint32_t(simple_fold('K')), std::uint32_t('k'));
  EXPECT_EQ(std::uint32_t(simple_fold(0x03C2)), 0x03C3u);
  EXPECT_EQ(std::uint32_t(simple_fold('1')), std::uint32_t('1'));
}

TEST(CaseFold, ClosureOfRanges) {
  Ranges out;
  add_simple_case_fold_closure({'a', 'z'}, out);
  // Despite the name, this is only a sorted copy; adjacent ranges are not joined.
  Ranges merged = out;
  std::sort(merged.begin(), merged.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  // a-z itself, A-Z one by one, and the two non-ASCII members.
  EXPECT_TRUE(has(merged, 'A') && has(merged, 'Z') && has(merged, 0x212A) && has(merged, 0x017F));
  // '@' and '[' are the direct neighbours of 'A' and 'Z', so they reveal a closure that reaches
  // one too far at either end.
  EXPECT_FALSE(has(merged, '@') || has(merged, '[') || has(merged, 0x0130));
  // Members already inside the range are not repeated.
  out.clear();
  add_simple_case_fold_closure({'A', 'z'}, out);
  // 'A' to 'z' already holds both cases of each ASCII letter, so only the long s and the Kelvin
  // sign are added: 1 + 2 = 3. Repeating the partners inside the range would raise the count.
  EXPECT_EQ(out.size(), 3u);  // the range, U+017F, U+212A
  // The whole code space is its own closure.
  out.clear();
  add_simple_case_fold_closure({0, 0x10FFFF}, out);
  // No partner can lie outside the full range, so nothing may be appended after the range itself.
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace talvern::unicode
