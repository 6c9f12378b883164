// Record assembly: the four fields merged with the metadata's members in one
// ordered pass straight into the output buffer, and the RFC 3339 timestamp
// over the proleptic Gregorian calendar.
#include "serialize/record.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "serialize/json_writer.h"

namespace talvern::serialize {
namespace {

constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

// Truncation toward zero, saturating at the ends of the 64-bit range.
std::int64_t to_millis(double t) {
  if (std::isnan(t)) return 0;
  if (t >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (t < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

// Floor division and its non-negative remainder.
std::int64_t floor_div(std::int64_t a, std::int64_t b, std::int64_t& rem) {
  std::int64_t q = a / b;
  rem = a % b;
  if (rem < 0) {
    rem += b;
    --q;
  }
  return q;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date. Counting from
// 0000-03-01 puts the leap day at the end of each year, and 400-year eras
// of 146097 days repeat exactly.
CivilDate civil_from_days(std::int64_t days) {
  std::int64_t doe;
  const std::int64_t era = floor_div(days + 719468, 146097, doe);
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365
  const std::int64_t mp = (5 * doy + 2) / 153;                                    // March = 0
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

void put2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

constexpr std::string_view kLevel = "level";
constexpr std::string_view kMessage = "message";
constexpr std::string_view kMetadata = "metadata";
constexpr std::string_view kService = "service";
constexpr std::string_view kTimestamp = "timestamp";

bool is_record_field(std::string_view key) {
  return key == kLevel || key == kMessage || key == kService || key == kTimestamp;
}

}  // namespace

std::optional<std::string> timestamp_text(double timestamp_ms) {
  std::int64_t millis;
  std::int64_t seconds = floor_div(to_millis(timestamp_ms), 1000, millis);
  std::int64_t second_of_day;
  const std::int64_t days = floor_div(seconds, 86400, second_of_day);
  const CivilDate date = civil_from_days(days);
  if (date.year < kMinYear || date.year > kMaxYear) return std::nullopt;

  std::string out;
  out.reserve(32);
  if (date.year >= 0 && date.year <= 9999) {
    char buf[8];
    auto end = std::to_chars(buf, buf + sizeof buf, date.year).ptr;
    out.append(static_cast<std::size_t>(4 - (end - buf)), '0');
    out.append(buf, end);
  } else {
    out += date.year < 0 ? '-' : '+';
    char buf[8];
    auto end = std::to_chars(buf, buf + sizeof buf, date.year < 0 ? -date.year : date.year).ptr;
    if (end - buf < 4) out.append(static_cast<std::size_t>(4 - (end - buf)), '0');
    out.append(buf, end);
  }
  out += '-';
  put2(out, date.month);
  out += '-';
  put2(out, date.day);
  out += 'T';
  const auto sod = static_cast<unsigned>(second_of_day);
  put2(out, sod / 3600);
  out += ':';
  put2(out, sod / 60 % 60);
  out += ':';
  put2(out, sod % 60);
  if (millis != 0) {
    const auto ms = static_cast<unsigned>(millis);
    out += '.';
    out += static_cast<char>('0' + ms / 100);
    put2(out, ms % 100);
  }
  out += "+00:00";
  return out;
}

std::string assemble_record(std::string level, std::string message, std::string service,
                            JsonValue metadata, double timestamp_ms) {
  JsonValue timestamp;
  if (auto text = timestamp_text(timestamp_ms)) {
    timestamp = JsonValue::string(std::move(*text));
  } else if (std::isfinite(timestamp_ms)) {
    timestamp = JsonValue::number(timestamp_ms);
  } else {
    timestamp = JsonValue::uint(0);
  }
  const JsonValue level_value = JsonValue::string(std::move(level));
  const JsonValue message_value = JsonValue::string(std::move(message));
  const JsonValue service_value = JsonValue::string(std::move(service));

  // The record's own entries in byte order; a non-object metadata joins them
  // under "metadata", which sorts between "message" and "service".
  struct Entry {
    std::string_view key;
    const JsonValue* value;
  };
  Entry fixed[5];
  std::size_t fixed_count = 0;
  fixed[fixed_count++] = {kLevel, &level_value};
  fixed[fixed_count++] = {kMessage, &message_value};
  const bool merge = metadata.is_object();
  if (!merge && !metadata.is_null()) fixed[fixed_count++] = {kMetadata, &metadata};
  fixed[fixed_count++] = {kService, &service_value};
  fixed[fixed_count++] = {kTimestamp, &timestamp};

  std::string out;
  out.reserve(128);
  out += '{';
  bool first = true;
  auto write_entry = [&](std::string_view key, const JsonValue& value) {
    if (!first) out += ',';
    first = false;
    write_json_string(key, out);
    out += ':';
    write_json(value, out);
  };

  // Merge two sorted sequences; metadata members equal to a record field are
  // dropped, so the arguments always win.
  std::size_t f = 0;
  if (merge) {
    for (const JsonMember& m : metadata.members()) {
      const std::string_view key = m.key;
      while (f < fixed_count && fixed[f].key < key) {
        write_entry(fixed[f].key, *fixed[f].value);
        ++f;
      }
      if (is_record_field(key)) continue;
      write_entry(key, m.value);
    }
  }
  for (; f < fixed_count; ++f) write_entry(fixed[f].key, *fixed[f].value);
  out += '}';
  return out;
}

}  // namespace talvern::serialize
