// The log record and its output line: the four fields, the merged metadata,
// the RFC 3339 timestamp. Never fails towards the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serialize/json_value.h"
#include "serialize/json_writer.h"
#include "serialize/key_order.h"

namespace talvern::serialize {

inline constexpr std::size_t MAX_OBJECT_KEYS = 500;
inline constexpr std::size_t MAX_ARRAY_ITEMS = 1000;

inline constexpr char kSerializeErrorLine[] = "[TALVERN_NATIVE_ERROR]: serialize error";

// "YYYY-MM-DDTHH:MM:SS[.mmm]+00:00", or nullopt outside years -262143..262142.
std::optional<std::string> timestamp_text(double timestamp_ms);

std::string assemble_record(std::string level, std::string message, std::string service,
                            JsonValue metadata, double timestamp_ms);

// The metadata of a record line as the assembly reads it: its shape, an
// object's members in ascending key order, and each value written when its
// turn comes. Lets a caller write values transformed on the way out, from
// any representation, without building a second tree.
class MetadataSource {
 public:
  enum class Shape { Null, Object, Other };
  virtual Shape shape() const = 0;
  // For an object: its members, keys unique and ascending by bytes.
  virtual std::size_t member_count() const = 0;
  virtual std::string_view member_key(std::size_t index) const = 0;
  virtual void write_member_value(std::size_t index, std::string& out) = 0;
  // For any other shape: the whole value.
  virtual void write_whole(std::string& out) = 0;

 protected:
  ~MetadataSource() = default;
};

// A JsonValue metadata whose values are written by write_value (as they
// are, unless a subclass changes them).
class TreeMetadata : public MetadataSource {
 public:
  explicit TreeMetadata(const JsonValue& metadata) : metadata_(metadata) {}
  Shape shape() const override;
  std::size_t member_count() const override { return metadata_.members().size(); }
  std::string_view member_key(std::size_t index) const override { return metadata_.members()[index].key; }
  void write_member_value(std::size_t index, std::string& out) override;
  void write_whole(std::string& out) override;

 protected:
  ~TreeMetadata() = default;
  virtual void write_member(const JsonMember& member, std::string& out);
  virtual void write_value(const JsonValue& value, std::string& out);
  const JsonValue& metadata_;
};

// The same line as the overload above, with the metadata read from
// `metadata`: an object's members merge (record fields win), null adds
// nothing, anything else goes under "metadata". `size_hint` is the expected
// length of the metadata's text, for reserving the line at once.
std::string assemble_record(std::string_view level, std::string_view message,
                            std::string_view service, double timestamp_ms,
                            MetadataSource& metadata, std::size_t size_hint);
// The same line written into `out` (its content replaced, its storage kept).
void assemble_record_into(std::string_view level, std::string_view message, std::string_view service,
                          double timestamp_ms, MetadataSource& metadata, std::size_t size_hint,
                          std::string& out);

// Record field `index` (0 level, 1 message, 2 service, 3 timestamp) with its
// key, as every line writes it, for writers that merge the fields with the
// metadata themselves.
void put_record_field(int index, std::string_view level, std::string_view message,
                      std::string_view service, double timestamp_ms, LineWriter& out);

// The record's own entries merged, in byte order, with the members of a
// metadata object that a line writer hands over one by one: level,
// message, service and timestamp, and for metadata that is not an object
// (`whole`), "metadata" between "message" and "service". A member named
// like one of the four fields is dropped, so the arguments always win.
// `field(index, out)` writes field `index` as put_record_field does;
// `write_whole()` writes the metadata value after its key.
template <class Field, class Whole>
class RecordMerge {
 public:
  RecordMerge(LineWriter& out, bool whole, Field& field, Whole& write_whole)
      : out_(out), whole_(whole), field_(field), write_whole_(write_whole) {
    out_.append('{');
  }

  // Writes the record's entries that sort before `key`; true when the
  // member `key` is to be written, its comma then written.
  bool member(std::string_view key) {
    entries_before(key);
    if (next_ != 2 && next_ < 5 && kOrder[next_] == key) return false;
    if (!first_) out_.append(',');
    first_ = false;
    return true;
  }

  // The same for a key whose first eight bytes, as key_order_prefix
  // gives them, are `prefix`: the order settled by that number unless it
  // equals a field's.
  [[gnu::always_inline]] bool member(std::string_view key, std::uint64_t prefix) {
    while (next_ < 5 && (kPrefix[next_] < prefix || (kPrefix[next_] == prefix && kOrder[next_] < key))) {
      write_entry();
      ++next_;
    }
    if (next_ != 2 && next_ < 5 && kPrefix[next_] == prefix && kOrder[next_] == key) return false;
    if (!first_) out_.append(',');
    first_ = false;
    return true;
  }

  // The entries after the last member, and the closing brace.
  void finish() {
    entries_before("\xff");
    out_.append('}');
  }

 private:
  static constexpr std::string_view kOrder[] = {"level", "message", "metadata", "service", "timestamp"};
  // Their first eight bytes as big-endian numbers, zeros past the end.
  static constexpr std::uint64_t kPrefix[] = {key_order_prefix(kOrder[0]), key_order_prefix(kOrder[1]),
                                              key_order_prefix(kOrder[2]), key_order_prefix(kOrder[3]),
                                              key_order_prefix(kOrder[4])};

  // Byte order, settled by the first bytes when they differ (no field name
  // is empty).
  static bool before(std::string_view field, std::string_view key) {
    if (!key.empty() && field[0] != key[0]) {
      return static_cast<unsigned char>(field[0]) < static_cast<unsigned char>(key[0]);
    }
    return field < key;
  }

  void entries_before(std::string_view key) {
    for (; next_ < 5 && before(kOrder[next_], key); ++next_) write_entry();
  }

  // Record entry next_ (nothing for "metadata" unless whole_).
  void write_entry() {
    if (next_ == 2) {
      if (!whole_) return;
      out_.append(first_ ? std::string_view("\"metadata\":") : std::string_view(",\"metadata\":"));
      first_ = false;
      write_whole_();
      return;
    }
    if (!first_) out_.append(',');
    first_ = false;
    field_(next_ < 2 ? next_ : next_ - 1, out_);
  }

  LineWriter& out_;
  const bool whole_;
  Field& field_;
  Whole& write_whole_;
  int next_ = 0;
  bool first_ = true;
};

// The record's four fields as they appear in a line ("level":"...",
// "message":..., "service":..., "timestamp":...), written once for several
// lines of the same record.
class RecordFields {
 public:
  RecordFields(std::string_view level, std::string_view message, std::string_view service,
               double timestamp_ms);
  // 0 level, 1 message, 2 service, 3 timestamp.
  std::string_view field(int index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
  }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
  std::size_t ends_[4] = {};
};

// As above, with the record's fields already written.
std::string assemble_record(const RecordFields& fields, MetadataSource& metadata,
                            std::size_t size_hint);
void assemble_record_into(const RecordFields& fields, MetadataSource& metadata, std::size_t size_hint,
                          std::string& out);

}  // namespace talvern::serialize
