// How every line writer orders an object's members: by the bytes of their
// keys. Keys mostly differ within their first eight bytes, so each writer
// keeps those as one number and compares the whole keys only when the
// numbers are equal.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace talvern::serialize {

// A key's first eight bytes as a big-endian number, zeros past its end: it
// orders like the bytes, a shorter key before a longer one it begins. When
// `readable_end` is given and eight bytes from the key's start lie before
// it, they are taken with one load.
namespace key_order_detail {
// The bits of a big-endian word that its first n bytes fill, n from 0 to 8.
inline constexpr std::uint64_t kPrefixMask[9] = {
    0,
    0xFF00000000000000ULL,
    0xFFFF000000000000ULL,
    0xFFFFFF0000000000ULL,
    0xFFFFFFFF00000000ULL,
    0xFFFFFFFFFF000000ULL,
    0xFFFFFFFFFFFF0000ULL,
    0xFFFFFFFFFFFFFF00ULL,
    0xFFFFFFFFFFFFFFFFULL,
};
}  // namespace key_order_detail

[[gnu::always_inline]] constexpr std::uint64_t key_order_prefix(std::string_view key,
                                                                const char* readable_end = nullptr) {
  if (readable_end != nullptr && key.data() + 8 <= readable_end) {
    std::uint64_t w;
    std::memcpy(&w, key.data(), 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w & key_order_detail::kPrefixMask[key.size() < 8 ? key.size() : 8];
  }
  const std::size_t len = key.size() < 8 ? key.size() : 8;
  std::uint64_t p = 0;
  for (std::size_t i = 0; i < len; ++i) p |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  return p;
}

}  // namespace talvern::serialize
