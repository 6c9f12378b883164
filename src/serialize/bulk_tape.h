// The flat form in which the metadata pass of fastSerialize hands a walked
// value over (src/serialize/bulk_walk.js writes it), and its writing into
// the record line with the sanitizers applied: strings through
// sanitize_string, masked entries through mask_entry_string, containers
// ended as every walk of a live value ends them (walked_containers.h).
//
// The tape is a sequence of 32-bit words in walk order: a token, then its
// operands. Texts are UTF-16 pieces of one joined string, or long texts
// fetched one by one; subtrees the native walker read itself arrive whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sanitize/walk_context.h"
#include "serialize/json_value.h"
#include "serialize/record.h"

namespace talvern::serialize {

// The numbers of bulk_walk.js.
enum TapeToken : std::int32_t {
  kTapeNull = 0,
  kTapeTrue = 1,
  kTapeFalse = 2,
  kTapeNumber = 3,      // the next double
  kTapeString = 4,      // + text
  kTapeMaxDepth = 5,
  kTapeCircular = 6,
  kTapeUnsupported = 7,
  kTapeRedacted = 8,
  kTapeMasked = 9,      // + text, masked by the rule of its key
  kTapeError = 10,      // + bits (1 name, 2 message, 4 stack), + one text per bit
  kTapeObject = 11,     // + name count; per kept name: key number, value
  kTapeArray = 12,      // + length; the kept elements
  kTapeForeign = 13,    // + subtree index
};
// A text operand: its length in UTF-16 units within the joined string, or
// -(i + 1) for long text i.

// Key codes that the pass keeps per key: the class in the low two bits, the
// key's number in the keys table above kKeyNumberShift.
inline constexpr std::int32_t kKeyPlain = 0;
inline constexpr std::int32_t kKeySensitive = 1;
inline constexpr std::int32_t kKeyRule = 2;
inline constexpr int kKeyNumberShift = 3;

// A key the pass has classified: its UTF-8 text, and for a Rule key the
// index of its masking rule. A key is written and sorted many times over
// its life, so its JSON form and its first bytes as one number are kept.
struct BulkKey {
  BulkKey(std::string key_text, std::int32_t key_rule = -1);

  std::string text;
  std::int32_t rule = -1;
  std::string quoted;       // the key as a JSON string, then ':'
  std::uint64_t prefix = 0;  // its first 8 bytes, big-endian, zero-padded
};

// The joined string comes as UTF-16, or, when it is all ASCII, as its bytes
// (then `joined` is empty and `joined_ascii` holds it).
struct BulkTape {
  std::span<const BulkKey> keys;
  std::span<const std::int32_t> ops;
  std::span<const double> nums;
  std::u16string_view joined;
  std::string_view joined_ascii;
  bool ascii = false;
};

// What the tape refers to but does not hold.
class BulkTapeSide {
 public:
  // The UTF-8 text of long text `index` into `out`; false if unreadable.
  virtual bool long_text(std::size_t index, std::string& out) = 0;
  // Subtree `index`, handed over once; nullopt if there is none.
  virtual std::optional<JsonValue> subtree(std::size_t index) = 0;

 protected:
  ~BulkTapeSide() = default;
};

// The metadata of a tape as the record assembly reads it: members sorted,
// duplicates and container caps settled as in every walk of a live value,
// strings sanitized or masked as they are written. No tree is built.
class BulkTapeMetadata final : public MetadataSource {
 public:
  BulkTapeMetadata(const BulkTape& tape, const sanitize::WalkContext& ctx, BulkTapeSide& side);
  ~BulkTapeMetadata();
  BulkTapeMetadata(const BulkTapeMetadata&) = delete;
  BulkTapeMetadata& operator=(const BulkTapeMetadata&) = delete;

  // Reads the whole tape; false when it is malformed (nothing may then be
  // written from it).
  bool index();
  // Bytes of JSON text the metadata is expected to take, for reserving.
  std::size_t size_hint() const;

  Shape shape() const override;
  std::size_t member_count() const override;
  std::string_view member_key(std::size_t index) const override;
  void write_member_value(std::size_t index, std::string& out) override;
  void write_whole(std::string& out) override;

  // The record line with this metadata into `out` (its content replaced,
  // its storage kept): the same line as assemble_record_into, written in
  // one pass through one cursor.
  void write_line(std::string_view level, std::string_view message, std::string_view service,
                  double timestamp_ms, std::string& out);

 private:
  struct Impl;
  // The index lives here, not on the heap: its buffers are the thread's.
  alignas(std::max_align_t) unsigned char impl_storage_[256];
  Impl* impl_;
};

// Appends UTF-16 text as UTF-8, each unpaired surrogate as U+FFFD (as the
// host converts strings).
void append_utf16_as_utf8(std::u16string_view text, std::string& out);

}  // namespace talvern::serialize
