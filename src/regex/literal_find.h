// Substring search for the engines' literal prefilters. One byte: memchr.
// Longer needles: 16 candidate positions at a time are tested for both the
// needle's first and last byte (SSE2 where available), and only positions
// passing both are compared in full; on log text that rules out nearly
// every position at a fraction of a cycle each, where searching for the
// first byte alone stops at every common letter. Worst case O(n * m) for
// needle length m, which the callers keep short (literals of a pattern).
// Also: the first byte falling in one of a few byte ranges, 16 bytes at a
// time. Pure functions.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvern::regex {

// Whether the `m` bytes at `a` and `b` are equal. Inline for a short
// literal's middle: most candidate positions differ in its first byte,
// where a library call would cost more than the comparison.
inline bool same_bytes(const char* a, const char* b, std::size_t m) {
  if (m > 16) return std::memcmp(a, b, m) == 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The first occurrence of `needle` (not empty) at or after `from`, or npos.
inline std::size_t find_literal(std::string_view hay, std::string_view needle, std::size_t from) {
  const std::size_t n = hay.size(), m = needle.size();
  if (from > n || n - from < m) return std::string_view::npos;
  const char* h = hay.data();
  if (m == 1) {
    const void* hit = std::memchr(h + from, needle[0], n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - h) : std::string_view::npos;
  }
  const char first = needle[0], last = needle[m - 1];
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i vf = _mm_set1_epi8(first), vl = _mm_set1_epi8(last);
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i bf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(bf, vf), _mm_cmpeq_epi8(bl, vl))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (same_bytes(h + i + bit + 1, needle.data() + 1, m - 2)) return i + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; i + m <= n; ++i) {
    if (h[i] == first && h[i + m - 1] == last && same_bytes(h + i + 1, needle.data() + 1, m - 2)) return i;
  }
  return std::string_view::npos;
}

struct ByteSpan {
  unsigned char lo, hi;
};

// The first position at or after `from` whose byte lies in one of
// `ranges[0..count)` (count 1 to 3), or npos.
inline std::size_t find_in_ranges(std::string_view hay, std::size_t from, const ByteSpan* ranges, int count) {
  const std::size_t n = hay.size();
  const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
  std::size_t i = from;
  auto in = [&](unsigned char b) {
    for (int k = 0; k < count; ++k)
      if (static_cast<unsigned char>(b - ranges[k].lo) <= static_cast<unsigned char>(ranges[k].hi - ranges[k].lo))
        return true;
    return false;
  };
#if defined(__SSE2__)
  __m128i lo[3], width[3];
  for (int k = 0; k < count; ++k) {
    lo[k] = _mm_set1_epi8(static_cast<char>(ranges[k].lo));
    width[k] = _mm_set1_epi8(static_cast<char>(ranges[k].hi - ranges[k].lo));
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    __m128i hit = _mm_setzero_si128();
    for (int k = 0; k < count; ++k) {
      // In range exactly when x - lo, unsigned, is at most hi - lo.
      const __m128i d = _mm_sub_epi8(x, lo[k]);
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(d, width[k]), d));
    }
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i)
    if (in(h[i])) return i;
  return std::string_view::npos;
}

}  // namespace talvern::regex
