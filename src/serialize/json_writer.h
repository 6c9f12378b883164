// write_json: compact JSON text of a JsonValue, byte for byte as the output
// line requires (escaping, integer and double forms, keys in byte order).
// Iterative, so any nesting depth is written without recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "serialize/json_value.h"

namespace talvern::serialize {

void write_json(const JsonValue& value, std::string& out);

// The pieces, for the record writer and the benchmarks.
void write_json_string(std::string_view text, std::string& out);
// For a text known to hold no byte that needs an escape (no quote, no
// backslash, no control character): the same result, without looking.
void write_plain_json_string(std::string_view text, std::string& out);
void write_json_double(double d, std::string& out);
void write_json_uint(std::uint64_t u, std::string& out);
void write_json_int(std::int64_t i, std::string& out);

// A line written through a raw cursor into a string's storage, for writers
// that store many small pieces: room() makes space for the next n bytes
// (growing the storage geometrically), and the put functions then store
// without a check of their own. The string's size is the room, not the
// line, until finish() cuts it to the line; view() reads the line at any
// time. Starts empty, reusing the string's storage. Making room sets the
// string's size, which writes zeros into bytes it did not cover before: the
// first room is `room` (the expected line) rather than all the storage
// held, so that storage kept from a far longer line costs nothing.
class LineWriter {
 public:
  explicit LineWriter(std::string& storage, std::size_t room = 0) : storage_(storage) {
    if (storage.size() < room) storage.resize(room);
    begin_ = cur_ = storage.data();
    end_ = begin_ + storage.size();
  }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  [[gnu::always_inline]] void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
  }
  [[gnu::always_inline]] void put(char c) { *cur_++ = c; }
  [[gnu::always_inline]] void put(std::string_view s) {
    copy(cur_, s.data(), s.size());
    cur_ += s.size();
  }
  [[gnu::always_inline]] void append(char c) {
    room(1);
    put(c);
  }
  [[gnu::always_inline]] void append(std::string_view s) {
    room(s.size());
    put(s);
  }
  // The next n bytes of room, to be filled by the caller and then taken
  // with advance().
  char* cursor() { return cur_; }
  void advance(std::size_t n) { cur_ += n; }
  // Drops what was written past the first n bytes (n at most size()).
  void rewind(std::size_t n) { cur_ = begin_ + n; }

  std::size_t size() const { return static_cast<std::size_t>(cur_ - begin_); }
  std::string_view view() const { return std::string_view(begin_, size()); }
  void finish() { storage_.resize(size()); }

  // Copies of up to 64 bytes inline (two loads and stores of overlapping
  // blocks), for a piece that is seldom very short; longer ones by a call.
  [[gnu::always_inline]] static void copy_piece(char* d, const char* s, std::size_t n) {
    if (n <= 16) {
      copy(d, s, n);
    } else if (n <= 32) {
      std::memcpy(d, s, 16);
      std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n <= 64) {
      std::memcpy(d, s, 32);
      std::memcpy(d + n - 32, s + n - 32, 32);
    } else {
      std::memcpy(d, s, n);
    }
  }

  // Short copies inline: one or two loads and stores instead of a call.
  [[gnu::always_inline]] static void copy(char* d, const char* s, std::size_t n) {
    if (n > 16) {
      std::memcpy(d, s, n);
    } else if (n >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  }

 private:
  void grow(std::size_t n);

  std::string& storage_;
  char* begin_;
  char* cur_;
  char* end_;
};

// The writers above, into a LineWriter; the same bytes.
void put_json_string(std::string_view text, LineWriter& out);
[[gnu::always_inline]] inline void put_plain_json_string(std::string_view text, LineWriter& out) {
  out.room(text.size() + 2);
  // One cursor for the three pieces: stores through it could alias the
  // writer's own, which would be reloaded after each.
  char* c = out.cursor();
  c[0] = '"';
  LineWriter::copy(c + 1, text.data(), text.size());
  c[text.size() + 1] = '"';
  out.advance(text.size() + 2);
}
void put_json_double(double d, LineWriter& out);
void put_json_uint(std::uint64_t u, LineWriter& out);
void put_json_int(std::int64_t i, LineWriter& out);

}  // namespace talvern::serialize
