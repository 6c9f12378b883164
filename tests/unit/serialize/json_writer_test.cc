// The JSON writer: escaping, number forms, key order and deep nesting.
#include "serialize/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace talvern::serialize {
namespace {

std::string json_of(const JsonValue& v) {
  std::string out;
  write_json(v, out);
  return out;
}

std::string double_text(double d) {
  std::string out;
  write_json_double(d, out);
  return out;
}

TEST(JsonWriterDouble, Layouts) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {42, "42.0"},
      {1500000, "1500000.0"},
      {1.5, "1.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.00000015, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {0.1, "0.1"},
      {-0.000012, "-0.000012"},
      {1234567890123456.0, "1234567890123456.0"},
      {1700000000123.0, "1700000000123.0"},
      {-4503599627370497.0, "-4503599627370497.0"},
      {9007199254740991.0, "9007199254740991.0"},  // 2^53 - 1
      {9007199254740992.0, "9007199254740992.0"},  // 2^53
      {9007199254740994.0, "9007199254740994.0"},
      {-9007199254740994.0, "-9007199254740994.0"},
      {1e15 + 0.5, "1000000000000000.5"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {1e300, "1e+300"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;

  // Integers of every magnitude up to 2^53 are written with all their digits.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t n = static_cast<std::int64_t>(rng() >> (11 + i % 53)) * (i % 2 ? -1 : 1);
    if (n == 0) continue;
    EXPECT_EQ(double_text(static_cast<double>(n)), std::to_string(n) + ".0");
  }
}

// Every finite double must read back exactly, with no longer significand
// than printf's shortest-that-round-trips search finds.
TEST(JsonWriterDouble, RandomBitPatternsRoundTripWithShortestDigits) {
  std::mt19937_64 rng(20240607);
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    const std::string text = double_text(d);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    int shortest = 1;
    char buf[40];
    for (; shortest <= 17; ++shortest) {
      std::snprintf(buf, sizeof buf, "%.*e", shortest - 1, d);
      if (std::strtod(buf, nullptr) == d) break;
    }
    // Significand digits: the part before any exponent, without sign, point
    // and the zeros that only place the point.
    std::string sig;
    for (char ch : text.substr(0, text.find('e'))) {
      if (ch >= '0' && ch <= '9') sig += ch;
    }
    sig.erase(0, sig.find_first_not_of('0'));
    sig.erase(sig.find_last_not_of('0') + 1);
    EXPECT_LE(sig.size(), static_cast<std::size_t>(shortest)) << text;
  }
}

// Doubles with a short fraction take a path of their own; every double of
// that range, theirs or not, must still give the library's shortest
// fixed text. Decimals of up to nine places, their neighbours a few units
// of the last place away, halves and powers of two.
TEST(JsonWriterDouble, ShortFractionsGiveTheShortestFixedText) {
  std::mt19937_64 rng(99);
  const auto check = [](double d) {
    char ref[40];
    const auto r = std::to_chars(ref, ref + sizeof ref, d);
    const std::string want(ref, r.ptr);
    if (want.find('.') == std::string::npos || want.find('e') != std::string::npos) return;
    ASSERT_EQ(double_text(d), want);
  };
  for (int i = 0; i < 300000; ++i) {
    const int places = static_cast<int>(rng() % 10);
    const auto units = static_cast<std::int64_t>(rng() % 2000000000) - 1000000000;
    const double decimal = static_cast<double>(units) / std::pow(10.0, places);
    check(decimal);
    const auto bits = std::bit_cast<std::uint64_t>(decimal) + (rng() % 9) - 4;
    check(std::bit_cast<double>(bits));
    check(std::ldexp(static_cast<double>(rng() >> 20), -static_cast<int>(rng() % 50)));
    check(static_cast<double>(i) + 0.5);
  }
}

TEST(JsonWriterScalar, IntegersAndLiterals) {
  EXPECT_EQ(json_of(JsonValue::uint(0)), "0");
  EXPECT_EQ(json_of(JsonValue::uint(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(json_of(JsonValue::int64(-1)), "-1");
  EXPECT_EQ(json_of(JsonValue::int64(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(json_of(JsonValue::null()), "null");
  EXPECT_EQ(json_of(JsonValue::boolean(true)), "true");
  EXPECT_EQ(json_of(JsonValue::boolean(false)), "false");
  EXPECT_EQ(json_of(JsonValue::number(7)), "7.0");
}

TEST(JsonWriterString, EveryControlByteAndTheTwoSpecials) {
  for (int b = 0; b < 0x20; ++b) {
    std::string expected;
    switch (b) {
      case 0x08: expected = "\\b"; break;
      case 0x09: expected = "\\t"; break;
      case 0x0A: expected = "\\n"; break;
      case 0x0C: expected = "\\f"; break;
      case 0x0D: expected = "\\r"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", b);
        expected = buf;
      }
    }
    std::string out;
    write_json_string(std::string("a") + static_cast<char>(b) + "z", out);
    EXPECT_EQ(out, "\"a" + expected + "z\"") << "byte " << b;
  }
  std::string out;
  write_json_string("say \"hi\" \\ back", out);
  EXPECT_EQ(out, R"("say \"hi\" \\ back")");
}

TEST(JsonWriterString, OtherBytesAreCopied) {
  const std::string raw = std::string("/ \x7f \xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9 \xff") + '\0' + "end";
  std::string out;
  write_json_string(raw, out);
  EXPECT_EQ(out, "\"/ \x7f \xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9 \xff\\u0000end\"");
  out.clear();
  write_json_string("", out);
  EXPECT_EQ(out, "\"\"");
}

// Clean runs are skipped several bytes at a time; a byte that needs an
// escape must be found at every offset of a long text.
TEST(JsonWriterString, EveryByteAtEveryOffsetOfALongText) {
  auto reference = [](unsigned char b) -> std::string {
    switch (b) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case 0x08: return "\\b";
      case 0x09: return "\\t";
      case 0x0A: return "\\n";
      case 0x0C: return "\\f";
      case 0x0D: return "\\r";
      default: break;
    }
    if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      return buf;
    }
    return std::string(1, static_cast<char>(b));
  };
  // Lengths either side of the word and block sizes the scan steps by.
  for (std::size_t len : {1u, 5u, 8u, 15u, 16u, 17u, 19u, 31u, 32u, 33u, 47u}) {
    for (int b = 0; b < 256; ++b) {
      for (std::size_t at = 0; at < len; ++at) {
        std::string text(len, 'x');
        text[at] = static_cast<char>(b);
        std::string out;
        write_json_string(text, out);
        ASSERT_EQ(out, '"' + std::string(at, 'x') + reference(static_cast<unsigned char>(b)) +
                           std::string(len - 1 - at, 'x') + '"')
            << "byte " << b << " at " << at << " of " << len;
      }
    }
  }
}

// The cursor writers make their own room as they go: a line of many pieces
// of every kind, from a string with no storage, dense with escapes (each
// grows a byte to six), equals the same line from the string writers.
// Storage kept from a long line is reused without being filled again: a
// short line's room is what it asked for, not all the storage held (every
// byte of room is written once when it is made).
TEST(LineWriter, ShortLineInStorageOfALongOneMakesOnlyItsOwnRoom) {
  std::string storage(std::size_t{1} << 20, 'x');
  storage.clear();
  ASSERT_GE(storage.capacity(), std::size_t{1} << 20);
  LineWriter out(storage, 100);
  EXPECT_LE(storage.size(), 256u);
  out.append("short");
  out.finish();
  EXPECT_EQ(storage, "short");
  EXPECT_GE(storage.capacity(), std::size_t{1} << 20);
}

TEST(LineWriter, GivesTheStringWritersBytesWhileGrowing) {
  std::mt19937_64 rng(7);
  const char alphabet[] = {'a', 'b', '"', '\\', '\n', '\x01', '\x1f', '\xc3', '\xa9', '/'};
  for (int round = 0; round < 300; ++round) {
    std::string storage;
    std::string expected;
    {
      LineWriter out(storage);
      for (int piece = 0; piece < 40; ++piece) {
        const std::size_t len = rng() % (round % 3 == 0 ? 300 : 24);
        std::string text;
        const unsigned density = 1 + rng() % 10;  // escapable bytes per ten, roughly
        for (std::size_t k = 0; k < len; ++k) {
          text += rng() % 10 < density ? alphabet[2 + rng() % 5] : alphabet[rng() % 2];
        }
        switch (rng() % 6) {
          case 0: put_json_string(text, out); write_json_string(text, expected); break;
          case 1: {
            std::string plain(len, 'p');
            put_plain_json_string(plain, out);
            write_plain_json_string(plain, expected);
            break;
          }
          case 2: {
            // Any bits, or a whole number (the writer's short path below 1e9).
            const double d = rng() % 2 ? std::bit_cast<double>(rng())
                                       : static_cast<double>(static_cast<std::int64_t>(rng() >> (rng() % 64)) % 3000000000LL);
            put_json_double(d, out);
            write_json_double(d, expected);
            break;
          }
          case 3: {
            const std::uint64_t u = rng() >> (rng() % 64);
            put_json_uint(u, out);
            write_json_uint(u, expected);
            break;
          }
          case 4: {
            const auto i = static_cast<std::int64_t>(rng());
            put_json_int(i, out);
            write_json_int(i, expected);
            break;
          }
          default: out.append(text); expected += text; break;
        }
      }
      ASSERT_EQ(out.view(), expected) << "round " << round;
      out.finish();
    }
    ASSERT_EQ(storage, expected);
  }
}

TEST(JsonWriterTree, ContainersAndKeyOrderByBytes) {
  JsonValue obj = JsonValue::object();
  obj.insert("level", JsonValue::uint(1));
  obj.insert("alpha", JsonValue::array());
  obj.insert("_id", JsonValue::object());
  obj.insert("Zeta", JsonValue::null());
  obj.insert("\xc3\xa9", JsonValue::boolean(true));  // above every ASCII byte
  obj.insert("z", JsonValue::string("q\""));
  JsonValue arr = JsonValue::array();
  arr.push_back(JsonValue::uint(1));
  arr.push_back(JsonValue::number(-0.5));
  arr.push_back(JsonValue::array());
  arr.push_back(std::move(obj));
  EXPECT_EQ(json_of(arr),
            R"([1,-0.5,[],{"Zeta":null,"_id":{},"alpha":[],"level":1,"z":"q\"","é":true}])");
}

TEST(JsonWriterTree, DeepNestingIsWrittenWithoutRecursion) {
  constexpr int kDepth = 200000;
  JsonValue root = JsonValue::array();
  JsonValue* cur = &root;
  for (int i = 0; i < kDepth; ++i) {
    JsonValue child = (i % 2 == 0) ? JsonValue::object() : JsonValue::array();
    if (cur->is_array()) {
      cur->push_back(std::move(child));
      cur = &cur->items().back();
    } else {
      cur->insert("k", std::move(child));
      cur = &cur->members().back().value;
    }
  }
  const std::string text = json_of(root);
  // Even levels are arrays, odd levels objects; the innermost is empty.
  std::string expected;
  for (int j = 0; j <= kDepth; ++j) expected += (j % 2 == 0) ? "[" : "{\"k\":";
  for (int j = kDepth; j >= 0; --j) expected += (j % 2 == 0) ? "]" : "}";
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);
}

}  // namespace
}  // namespace talvern::serialize
