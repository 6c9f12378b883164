// Record assembly: the four fields merged with the metadata's members in one
// ordered pass straight into the output buffer, and the RFC 3339 timestamp
// over the proleptic Gregorian calendar.
#include "serialize/record.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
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

constexpr std::string_view kLevel = "level";
constexpr std::string_view kMessage = "message";
constexpr std::string_view kMetadata = "metadata";
constexpr std::string_view kService = "service";
constexpr std::string_view kTimestamp = "timestamp";

bool is_record_field(std::string_view key) {
  return key == kLevel || key == kMessage || key == kService || key == kTimestamp;
}

}  // namespace

namespace {

// The timestamp's text into `buf` (room for 40 bytes), or 0 when it is out
// of range. The longest text, "+262142-12-31T23:59:59.999+00:00", is 32
// bytes.
std::size_t format_timestamp(double timestamp_ms, char* buf) {
  std::int64_t millis;
  std::int64_t seconds = floor_div(to_millis(timestamp_ms), 1000, millis);
  std::int64_t second_of_day;
  const std::int64_t days = floor_div(seconds, 86400, second_of_day);
  const CivilDate date = civil_from_days(days);
  if (date.year < kMinYear || date.year > kMaxYear) return 0;

  char* o = buf;
  auto put2 = [&o](unsigned v) {
    o[0] = static_cast<char>('0' + v / 10);
    o[1] = static_cast<char>('0' + v % 10);
    o += 2;
  };
  std::int64_t year = date.year;
  if (year < 0 || year > 9999) {
    *o++ = year < 0 ? '-' : '+';
    if (year < 0) year = -year;
  }
  char digits[8];
  const char* digits_end = std::to_chars(digits, digits + sizeof digits, year).ptr;
  const auto len = static_cast<std::size_t>(digits_end - digits);
  if (len < 4) {
    std::memset(o, '0', 4 - len);
    o += 4 - len;
  }
  std::memcpy(o, digits, len);
  o += len;
  *o++ = '-';
  put2(date.month);
  *o++ = '-';
  put2(date.day);
  *o++ = 'T';
  const auto sod = static_cast<unsigned>(second_of_day);
  put2(sod / 3600);
  *o++ = ':';
  put2(sod / 60 % 60);
  *o++ = ':';
  put2(sod % 60);
  if (millis != 0) {
    const auto ms = static_cast<unsigned>(millis);
    *o++ = '.';
    *o++ = static_cast<char>('0' + ms / 100);
    put2(ms % 100);
  }
  std::memcpy(o, "+00:00", 6);
  o += 6;
  return static_cast<std::size_t>(o - buf);
}

// Appends the timestamp's text to `out`, or nothing and false when it is
// out of range.
bool append_timestamp_text(double timestamp_ms, std::string& out) {
  char buf[40];
  const std::size_t n = format_timestamp(timestamp_ms, buf);
  if (n == 0) return false;
  out.append(buf, n);
  return true;
}

}  // namespace

std::optional<std::string> timestamp_text(double timestamp_ms) {
  std::string out;
  out.reserve(32);
  if (!append_timestamp_text(timestamp_ms, out)) return std::nullopt;
  return out;
}

namespace {

// Writes the values as they are.
class PlainMetadata final : public TreeMetadata {
 public:
  using TreeMetadata::TreeMetadata;
};

void write_timestamp(double timestamp_ms, std::string& out) {
  // Digits, signs, 'T', ':' and '.' only: nothing to escape.
  out += '"';
  if (append_timestamp_text(timestamp_ms, out)) {
    out += '"';
    return;
  }
  out.pop_back();
  if (std::isfinite(timestamp_ms)) {
    write_json_double(timestamp_ms, out);
  } else {
    out += '0';
  }
}

// A record field's key and value; the key needs no escaping.
void write_field(std::string_view key, std::string_view value, std::string& out) {
  out += '"';
  out += key;
  out += "\":";
  write_json_string(value, out);
}

}  // namespace

MetadataSource::Shape TreeMetadata::shape() const {
  if (metadata_.is_object()) return Shape::Object;
  return metadata_.is_null() ? Shape::Null : Shape::Other;
}

void TreeMetadata::write_member_value(std::size_t index, std::string& out) {
  write_member(metadata_.members()[index], out);
}

void TreeMetadata::write_whole(std::string& out) { write_value(metadata_, out); }

void TreeMetadata::write_member(const JsonMember& member, std::string& out) {
  write_value(member.value, out);
}

void TreeMetadata::write_value(const JsonValue& value, std::string& out) { write_json(value, out); }

std::string assemble_record(std::string level, std::string message, std::string service,
                            JsonValue metadata, double timestamp_ms) {
  PlainMetadata source(metadata);
  return assemble_record(level, message, service, timestamp_ms, source, 0);
}

namespace {

// The line: the record's four fields (written by `field`, 0 level, 1
// message, 2 service, 3 timestamp, each with its key) merged in byte order
// with the metadata.
// `out` is cleared first; its storage is kept.
template <typename WriteField>
void assemble(WriteField&& field, std::size_t fields_size, MetadataSource& metadata,
              std::size_t size_hint, std::string& out) {
  out.clear();
  out.reserve(64 + fields_size + size_hint + size_hint / 8);
  out += '{';
  bool first = true;
  auto comma = [&] {
    if (!first) out += ',';
    first = false;
  };

  // The record's own entries in byte order: level, message, [metadata],
  // service, timestamp. A non-object metadata sorts between "message" and
  // "service".
  const MetadataSource::Shape shape = metadata.shape();
  const bool merge = shape == MetadataSource::Shape::Object;
  const bool whole = shape == MetadataSource::Shape::Other;
  int next_field = 0;  // index into the order above, "metadata" counted
  auto write_fields_before = [&](std::string_view key) {
    static constexpr std::string_view kOrder[] = {kLevel, kMessage, kMetadata, kService, kTimestamp};
    for (; next_field < 5 && kOrder[next_field] < key; ++next_field) {
      if (next_field == 2) {
        if (whole) {
          comma();
          out += "\"metadata\":";
          metadata.write_whole(out);
        }
        continue;
      }
      comma();
      field(next_field < 2 ? next_field : next_field - 1, out);
    }
  };

  // Merge two sorted sequences; metadata members equal to a record field are
  // dropped, so the arguments always win.
  if (merge) {
    const std::size_t count = metadata.member_count();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view key = metadata.member_key(i);
      write_fields_before(key);
      if (is_record_field(key)) continue;
      comma();
      write_json_string(key, out);
      out += ':';
      metadata.write_member_value(i, out);
    }
  }
  // Past every key: "\xff" sorts after any field name.
  write_fields_before("\xff");
  out += '}';
}

void write_record_field(int index, std::string_view level, std::string_view message,
                        std::string_view service, double timestamp_ms, std::string& out) {
  switch (index) {
    case 0: write_field(kLevel, level, out); break;
    case 1: write_field(kMessage, message, out); break;
    case 2: write_field(kService, service, out); break;
    default:
      out += "\"timestamp\":";
      write_timestamp(timestamp_ms, out);
      break;
  }
}

}  // namespace

void assemble_record_into(std::string_view level, std::string_view message, std::string_view service,
                          double timestamp_ms, MetadataSource& metadata, std::size_t size_hint,
                          std::string& out) {
  assemble(
      [&](int index, std::string& line) {
        write_record_field(index, level, message, service, timestamp_ms, line);
      },
      level.size() + message.size() + service.size() + 32, metadata, size_hint, out);
}

std::string assemble_record(std::string_view level, std::string_view message,
                            std::string_view service, double timestamp_ms,
                            MetadataSource& metadata, std::size_t size_hint) {
  std::string out;
  assemble_record_into(level, message, service, timestamp_ms, metadata, size_hint, out);
  return out;
}

void put_record_field(int index, std::string_view level, std::string_view message,
                      std::string_view service, double timestamp_ms, LineWriter& out) {
  switch (index) {
    case 0:
      out.append("\"level\":");
      put_json_string(level, out);
      return;
    case 1:
      out.append("\"message\":");
      put_json_string(message, out);
      return;
    case 2:
      out.append("\"service\":");
      put_json_string(service, out);
      return;
    default:
      break;
  }
  // Digits, signs, 'T', ':' and '.' only: nothing to escape.
  char text[40];
  const std::size_t n = format_timestamp(timestamp_ms, text);
  out.room(sizeof "\"timestamp\":" + sizeof text);
  out.put("\"timestamp\":");
  if (n != 0) {
    out.put('"');
    out.put(std::string_view(text, n));
    out.put('"');
  } else if (std::isfinite(timestamp_ms)) {
    put_json_double(timestamp_ms, out);
  } else {
    out.put('0');
  }
}

RecordFields::RecordFields(std::string_view level, std::string_view message,
                           std::string_view service, double timestamp_ms) {
  text_.reserve(64 + level.size() + message.size() + service.size());
  for (int i = 0; i < 4; ++i) {
    write_record_field(i, level, message, service, timestamp_ms, text_);
    ends_[i] = text_.size();
  }
}

void assemble_record_into(const RecordFields& fields, MetadataSource& metadata, std::size_t size_hint,
                          std::string& out) {
  assemble([&](int index, std::string& line) { line += fields.field(index); }, fields.size(), metadata,
           size_hint, out);
}

std::string assemble_record(const RecordFields& fields, MetadataSource& metadata,
                            std::size_t size_hint) {
  std::string out;
  assemble_record_into(fields, metadata, size_hint, out);
  return out;
}

}  // namespace talvern::serialize
