// Splits a range of scalar values into UTF-8 byte-range sequences: each
// sequence is 1-4 byte ranges whose product is exactly the UTF-8 encodings
// of a sub-range. Together the sequences cover the input range with no
// overlap, in ascending order. Surrogates are never produced.
// Pure functions, no shared state.
#pragma once

#include <cstdint>
#include <vector>

namespace talvern::regex {

struct ByteRange {
  std::uint8_t lo;
  std::uint8_t hi;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct Utf8Sequence {
  ByteRange ranges[4];
  std::uint8_t len = 0;
};

// Appends the sequences for first..last (inclusive) to `out`.
void utf8_sequences(char32_t first, char32_t last, std::vector<Utf8Sequence>& out);

}  // namespace talvern::regex
