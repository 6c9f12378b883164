// Reads the metadata JSON text of the JSON-text path into a JsonValue:
// White_Space trimmed at both ends, "" and "null" as null, one value, nesting
// at most 127, three number kinds, last duplicate key wins.
//
// Thread-safe (no shared state). Allocates only the tree (or tape) and
// per-call scratch; the build is iterative and holds at most 127 open containers, so
// no input can exhaust the stack. Any invalid text is simply nullopt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "serialize/json_value.h"

namespace talvern::serialize {

inline constexpr std::size_t MAX_METADATA_NESTING = 127;

// nullopt when the text is invalid.
std::optional<JsonValue> read_metadata_json(std::string_view text);

// The text with its White_Space code points stripped from both ends, as
// every reader of metadata text sees it.
std::string_view trim_metadata_text(std::string_view text);

// Whether a number text is already the output form of its double: a
// fraction with at most 15 significant digits, no exponent, no trailing
// zero, and a decimal exponent from -5 to 15 (see MetadataTape::text).
bool number_is_written_form(std::string_view number_text);

// Room for values of a trivially copyable type that is not filled when it
// is made (a std::vector writes every element it adds): each value is
// written once, when it is stored, so room made ahead for a large text
// costs no pass over memory of its own.
template <class T>
class RoomStore {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  T& operator[](std::size_t i) { return *std::launder(reinterpret_cast<T*>(slots_.get() + i)); }
  const T& operator[](std::size_t i) const { return *std::launder(reinterpret_cast<const T*>(slots_.get() + i)); }
  T* data() { return std::launder(reinterpret_cast<T*>(slots_.get())); }
  const T* data() const { return std::launder(reinterpret_cast<const T*>(slots_.get())); }
  void put(std::size_t i, const T& value) { ::new (static_cast<void*>(slots_.get() + i)) T(value); }
  std::size_t size() const { return room_; }
  // Room for n values, of which the first `used` are kept.
  void grow(std::size_t n, std::size_t used) {
    std::unique_ptr<Slot[]> fresh(new Slot[n]);
    if (used > 0) std::memcpy(static_cast<void*>(fresh.get()), slots_.get(), used * sizeof(Slot));
    slots_ = std::move(fresh);
    room_ = n;
  }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  std::unique_ptr<Slot[]> slots_;
  std::size_t room_ = 0;
};

// The same reading (same rules, same verdicts) into a flat form made for
// one pass of writing: the nodes in one array, strings as views into the
// text (or into the tape's own buffer when they held escapes), each
// container's children as one run of node indices, object members already
// in ascending key order with the last duplicate kept. A handful of
// allocations per text instead of one per container and long string, and
// reusable: read() replaces the previous content and keeps the storage.
// The text must outlive the tape's use. Not thread-safe per instance.
class MetadataTape {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };
  struct Node {
    Kind kind = Kind::Null;
    bool boolean = false;
    bool decoded = false;     // String: the text is in the tape's buffer
    bool as_written : 1 = false;  // Double: the text is the output form (below)
    bool plain : 1 = false;       // String: no byte of the text needs a JSON escape
    bool ascii : 1 = false;       // String: every byte of the text is below 0x80
    std::uint32_t count = 0;  // String, Double as written: byte length; containers: children
    union {
      std::uint64_t u = 0;
      std::int64_t i;
      double d;
      std::uint64_t first;  // String, Double as written: byte offset; containers: first child ref
    };
  };
  static_assert(sizeof(Node) == 16);
  struct MemberRef {
    std::uint32_t key;  // a String node
    std::uint32_t value;
  };

  // False when the text is invalid; the tape then holds nothing useful.
  bool read(std::string_view text);
  // Bytes of storage held for reuse.
  std::size_t capacity_bytes() const;
  // Gives all storage back.
  void release();

  const Node& root() const { return nodes_[0]; }
  const Node& node(std::uint32_t index) const { return nodes_[index]; }
  // A String's text, or a Double's text when it is as written: a fraction
  // with at most 15 significant digits, no exponent, no trailing zero, and
  // a decimal exponent from -5 to 15. Such a text reads to the double whose
  // shortest round-trip form is those very digits, laid out as the output
  // writes them, so it is copied instead of formatted again.
  std::string_view text(const Node& string) const {
    const char* base = string.decoded ? decoded_.data() : text_.data();
    return std::string_view(base + string.first, string.count);
  }
  const std::uint32_t* items(const Node& array) const { return item_refs_.data() + array.first; }
  const MemberRef* members(const Node& object) const { return member_refs_.data() + object.first; }

 private:
  struct Frame {
    std::uint32_t node;
    bool object;
    std::size_t start;  // in pending_items_ or pending_members_
  };
  struct Slot {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  // A member of an open object: its key node (the value is the node after
  // it) and the key's first eight bytes as a big-endian number, which
  // orders like the bytes themselves.
  struct PendingMember {
    std::uint64_t prefix;
    std::uint32_t key;
  };

  struct Sink;  // receives the tokens

  std::uint32_t add(Node n);
  void grow_nodes();
  std::uint32_t add_string(std::string_view s, bool decoded, bool plain, bool ascii);
  void attach(std::uint32_t index);
  bool close();
  void close_object(Node& object, std::size_t start);
  std::uint64_t key_prefix(std::string_view key, bool decoded) const;
  bool key_before(const PendingMember& a, const PendingMember& b) const;
  bool same_key(const PendingMember& a, const PendingMember& b) const;

  std::string_view text_;
  std::string decoded_;
  std::string unescaped_;  // the tokenizer's decoding buffer, reused
  RoomStore<Node> nodes_;  // node_count_ in use, the rest free
  std::uint32_t node_count_ = 0;
  std::uint32_t node_room_ = 0;  // nodes_.size()
  std::vector<std::uint32_t> item_refs_;
  RoomStore<MemberRef> member_refs_;  // member_count_ in use, the rest free
  std::uint32_t member_count_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> pending_items_;
  std::vector<PendingMember> pending_members_;
  std::vector<Slot> order_;
  std::vector<PendingMember> ordered_;
  bool in_array_ = false;  // the innermost open container is an array
};

}  // namespace talvern::serialize
