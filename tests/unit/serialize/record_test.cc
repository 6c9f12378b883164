// Record assembly and the timestamp text.
#include "serialize/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <string>

namespace talvern::serialize {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Folds the missing result into a marker that no timestamp text can equal, so one comparison
// covers both outcomes.
std::string text_or_none(double ms) {
  auto t = timestamp_text(ms);
  return t ? *t : std::string("<none>");
}

// The fraction of a millisecond is cut toward zero before the time is split, so 1.9 gives 1 ms and
// -1.9 gives -1 ms, which falls in the last second of 1969. Milliseconds appear as three digits
// and are left out when zero. Years 0 to 9999 are four bare digits; outside that they carry a
// sign. NaN counts as 0, while infinities and values beyond the supported years have no text.
TEST(TimestampText, Examples) {
  const struct {
    double ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1700000000000, "2023-11-14T22:13:20+00:00"},
      {1700000000005, "2023-11-14T22:13:20.005+00:00"},
      {1700000000123, "2023-11-14T22:13:20.123+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
      {1.9, "1970-01-01T00:00:00.001+00:00"},
      {-1.9, "1969-12-31T23:59:59.999+00:00"},
      {std::nan(""), "1970-01-01T00:00:00+00:00"},
      {-62167219200000, "0000-01-01T00:00:00+00:00"},
      {-62167219200001, "-0001-12-31T23:59:59.999+00:00"},
      {253402300800000, "+10000-01-01T00:00:00+00:00"},
      {253402300799999, "9999-12-31T23:59:59.999+00:00"},
      {951782400000, "2000-02-29T00:00:00+00:00"},       // 400-year leap day
      {-2203891200000, "1900-03-01T00:00:00+00:00"},     // 1900 has no 29 February
      {8210266876799999, "+262142-12-31T23:59:59.999+00:00"},
      {8210266876800000, "<none>"},
      // The first millisecond of year -262143 has a text; the day before does not.
      {-8334601228800000, "-262143-01-01T00:00:00+00:00"},
      {-8334601228800001, "<none>"},
      {-8334601315200000, "<none>"},
      {8.64e15, "<none>"},
      {1e300, "<none>"},
      {-1e300, "<none>"},
      {kInf, "<none>"},
      {-kInf, "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_or_none(c.ms), c.text) << static_cast<std::int64_t>(c.ms);
}

// The C library's UTC calendar is an independent proleptic Gregorian oracle
// over the whole supported range.
TEST(TimestampText, AgreesWithTheCLibraryCalendar) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> any_ms(-8334601228800000, 8210266876799999);
  for (int i = 0; i < 20000; ++i) {
    // The remainder keeps the second half within 4e14 ms of 1970, roughly years -10700 to 14600.
    // That samples the changes of year format at 0 and 9999 far more densely than the full range
    // would.
    const std::int64_t ms = i < 10000 ? any_ms(rng) : any_ms(rng) % 400000000000000;
    std::int64_t s = ms / 1000, r = ms % 1000;
    // Division truncates toward zero, but the calendar needs the second at or before the instant.
    // For ms = -1 it gives s = 0 and r = -1, corrected to s = -1 and r = 999, i.e. 23:59:59.999.
    // For ms = -1000 the remainder is 0 and nothing is borrowed. The comma keeps both changes
    // under the one if.
    if (r < 0) r += 1000, --s;
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    const long long year = 1900LL + tm.tm_year;
    char date[64];
    if (year >= 0 && year <= 9999) {
      std::snprintf(date, sizeof date, "%04lld", year);
    } else {
      // The sign is printed apart from the magnitude because %04 counts a minus sign in its width:
      // year -1 must read -0001, not -001.
      std::snprintf(date, sizeof date, "%c%04lld", year < 0 ? '-' : '+', year < 0 ? -year : year);
    }
    char expected[128];
    std::snprintf(expected, sizeof expected, "%s-%02d-%02dT%02d:%02d:%02d", date, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string want = expected;
    // A whole second has no fraction at all; 5 ms gives ".005", padded on the left.
    if (r != 0) {
      char frac[8];
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(r));
      want += frac;
    }
    want += "+00:00";
    // The conversion to double is exact, since the largest magnitude here, about 8.33e15, lies
    // below 2^53. The oracle and the tested function thus see the same instant.
    ASSERT_EQ(text_or_none(static_cast<double>(ms)), want) << ms;
  }
}

JsonValue object_of(std::initializer_list<std::pair<const char*, const char*>> entries) {
  JsonValue obj = JsonValue::object();
  for (const auto& [k, v] : entries) obj.insert(k, JsonValue::string(v));
  return obj;
}

// Fixes the level, message and service so that tests vary just the metadata and the time. The
// default time has a nonzero millisecond part, which puts ".123" in the expected lines.
std::string line(JsonValue metadata, double ts = 1700000000123) {
  return assemble_record("info", "started", "api", std::move(metadata), ts);
}

// Members of an object are lifted into the record itself, so userId and region stand beside level.
// Null and an empty object add nothing. Any other kind tested here, including false, is kept whole
// under a "metadata" key.
TEST(AssembleRecord, MetadataKinds) {
  JsonValue obj = JsonValue::object();
  obj.insert("userId", JsonValue::number(42));
  obj.insert("region", JsonValue::string("eu"));
  EXPECT_EQ(line(std::move(obj)),
            R"({"level":"info","message":"started","region":"eu","service":"api",)"
            R"("timestamp":"2023-11-14T22:13:20.123+00:00","userId":42.0})");
  EXPECT_EQ(line(JsonValue::null()),
            R"({"level":"info","message":"started","service":"api","timestamp":"2023-11-14T22:13:20.123+00:00"})");
  EXPECT_EQ(line(JsonValue::object()),
            R"({"level":"info","message":"started","service":"api","timestamp":"2023-11-14T22:13:20.123+00:00"})");

  // "metadata" sorts after "message" and before "service", so the text on either side of the value
  // is constant and the cases differ only in the value between head and tail.
  const std::string tail = R"(,"service":"api","timestamp":"2023-11-14T22:13:20.123+00:00"})";
  const std::string head = R"({"level":"info","message":"started","metadata":)";
  EXPECT_EQ(line(JsonValue::string("x")), head + R"("x")" + tail);
  EXPECT_EQ(line(JsonValue::number(7)), head + "7.0" + tail);
  EXPECT_EQ(line(JsonValue::boolean(false)), head + "false" + tail);
  EXPECT_EQ(line(JsonValue::int64(-3)), head + "-3" + tail);
  JsonValue arr = JsonValue::array();
  arr.push_back(JsonValue::uint(1));
  arr.push_back(object_of({{"b", "c"}}));
  EXPECT_EQ(line(std::move(arr)), head + R"([1,{"b":"c"}])" + tail);
}

// The arguments replace object members named level, message, service or timestamp, so "debug" and
// "evil" vanish. Matching is exact and case-sensitive: "Level" survives. A member called
// "metadata" has no special standing inside an object. In byte order uppercase comes first, then
// "_", then lowercase, then UTF-8 lead bytes such as \xc3.
TEST(AssembleRecord, RecordFieldsWinAndKeysSortByBytes) {
  JsonValue meta = object_of({{"level", "debug"},
                              {"Level", "x"},
                              {"message", "boom"},
                              {"name", "TypeError"},
                              {"stack", "at f"},
                              {"service", "evil"},
                              {"timestamp", "then"},
                              {"metadata", "top"},
                              {"Zeta", "1"},
                              {"_id", "2"},
                              {"alpha", "3"},
                              {"\xc3\xa9t\xc3\xa9", "4"},
                              {"zz", "5"}});
  EXPECT_EQ(line(std::move(meta), 0),
            R"({"Level":"x","Zeta":"1","_id":"2","alpha":"3","level":"info","message":"started",)"
            R"("metadata":"top","name":"TypeError","service":"api","stack":"at f",)"
            R"("timestamp":"1970-01-01T00:00:00+00:00","zz":"5","été":"4"})");
  // Near-misses of the field names are ordinary keys.
  EXPECT_EQ(line(object_of({{"levels", "a"}, {"leve", "b"}}), 0),
            R"({"leve":"b","level":"info","levels":"a","message":"started","service":"api",)"
            R"("timestamp":"1970-01-01T00:00:00+00:00"})");
}

// When timestamp_text has no answer, the field holds the milliseconds as an unquoted JSON double.
// Infinity has no JSON number form and becomes a plain 0. The first case is one millisecond past
// the last instant that has a text.
TEST(AssembleRecord, TimestampOutsideTheRangeIsANumber) {
  const struct {
    double ms;
    const char* value;
  } cases[] = {
      {8210266876800000, "8210266876800000.0"},
      {8.64e15, "8640000000000000.0"},
      {1e300, "1e+300"},
      {-1e300, "-1e+300"},
      {kInf, "0"},
      {-kInf, "0"},
  };
  for (const auto& c : cases) {
    // Empty level, message and service are still written as empty strings; a field is not dropped
    // for being empty.
    EXPECT_EQ(assemble_record("", "", "", JsonValue::null(), c.ms),
              std::string(R"({"level":"","message":"","service":"","timestamp":)") + c.value + "}");
  }
}

TEST(AssembleRecord, FieldsAreEscapedAndKeptWhole) {
  const std::string message = std::string("a\tb\nc\x01 \"q\" \\ / \xc3\xa9 ") + '\0';
  EXPECT_EQ(assemble_record("warn", message, "svc", JsonValue::null(), 0),
            R"({"level":"warn","message":"a\tb\nc\u0001 \"q\" \\ / é \u0000","service":"svc",)"
            R"("timestamp":"1970-01-01T00:00:00+00:00"})");
  const std::string big(100000, 'x');
  const std::string out = assemble_record(big, "", "", JsonValue::null(), 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 100,000 characters
  // each.
  EXPECT_TRUE(out == R"({"level":")" + big +
                         R"(","message":"","service":"","timestamp":"1970-01-01T00:00:00+00:00"})");
}

}  // namespace
}  // namespace talvern::serialize
