// The per-thread table behind KeyClassCache and cached_key_class, in a
// header so that a walk's lookups are inline: two-way sets of one cache
// line per slot, tagged with a generation that names the context the
// answer was made under. Include through field_masking.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace talvern::sanitize {
namespace key_table {

constexpr std::size_t kSets = 1024;
constexpr std::size_t kMaxKey = 50;  // keeps a slot at 64 bytes

struct Slot {
  std::uint32_t hash;        // first: tag_of reads it with the generation
  std::uint32_t generation;  // 0: never filled
  std::uint32_t rule;        // index into the context's rules, for Rule
  std::uint8_t length;
  std::uint8_t kind;
  char key[kMaxKey];  // the text; for at most 8 bytes, its load_small word
};
static_assert(sizeof(Slot) == 64);

// The bytes of a text of at most 8 bytes as one word, by at most two loads
// and without a call; for a given length, different texts give different
// words.
[[gnu::always_inline]] inline std::uint64_t load_small(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return (std::uint64_t{hi} << 32) | lo;
  }
  if (n == 0) return 0;
  const auto b = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  return b(0) | (b(n / 2) << 8) | (b(n - 1) << 16);
}

[[gnu::always_inline]] inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// `small` is load_small of a key of at most 8 bytes. The set is picked by
// the top bits of the hash (set_of), which come from the top of a
// product and so depend on every bit of the key.
[[gnu::always_inline]] inline std::uint32_t hash_key(std::string_view key, std::uint64_t small) {
  const char* p = key.data();
  const std::size_t n = key.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  if (n <= 8) {
    h = (h ^ small) * 0xC4CEB9FE1A85EC53ULL;
  } else {
    // Eight bytes at a time, the last word overlapping the one before it.
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      h = (h ^ load8(p + i)) * 0xFF51AFD7ED558CCDULL;
      h ^= h >> 32;
    }
    h = (h ^ load8(p + n - 8)) * 0xC4CEB9FE1A85EC53ULL;
  }
  return static_cast<std::uint32_t>(h >> 32);
}

constexpr unsigned kSetBits = 10;
static_assert(kSets == std::size_t{1} << kSetBits);

[[gnu::always_inline]] inline std::size_t set_of(std::uint32_t hash) { return hash >> (32 - kSetBits); }

// A slot's hash and generation as one word, compared at once.
[[gnu::always_inline]] inline std::uint64_t tag_of(const Slot& s) {
  std::uint64_t w;
  std::memcpy(&w, &s, 8);
  return w;
}
[[gnu::always_inline]] inline std::uint64_t tag(std::uint32_t hash, std::uint32_t generation) {
  return std::uint64_t{hash} | (std::uint64_t{generation} << 32);
}

// A key as the table compares it: a key of at most 8 bytes by its
// load_small word, which its slot stores in place of the text; a longer
// one by its bytes, eight at a time and inline (keys are short, and a call
// would cost more than the comparison).
struct Probe {
  std::string_view key;
  std::uint64_t small;
  std::uint32_t hash;
};

[[gnu::always_inline]] inline Probe probe_of(std::string_view key) {
  const std::uint64_t small = key.size() <= 8 ? load_small(key.data(), key.size()) : 0;
  return Probe{key, small, hash_key(key, small)};
}

[[gnu::always_inline]] inline bool holds_key(const char* stored, const Probe& k) {
  const std::size_t n = k.key.size();
  if (n <= 8) return load8(stored) == k.small;
  const char* b = k.key.data();
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (load8(stored + i) != load8(b + i)) return false;
  }
  return load8(stored + n - 8) == load8(b + n - 8);
}

}  // namespace key_table

class KeyClassTable {
 public:
  using Owner = KeyClassCache::Owner;

  KeyClass lookup(const Owner& owner, const WalkContext& ctx, std::string_view key) {
    std::uint32_t generation = 0;
    return lookup(owner, generation, ctx, key);
  }

  // The same, for a walk that keeps `generation`: the table's generation
  // when the walk's owner last held it (0 at first). The owners are only
  // compared when the table has changed hands since. A hit in the first
  // way is answered inline; the rest is out of line.
  [[gnu::always_inline]] KeyClass lookup(const Owner& owner, std::uint32_t& generation, const WalkContext& ctx,
                                         std::string_view key) {
    const key_table::Probe k = key_table::probe_of(key);
    if (generation == generation_ && generation != 0) [[likely]] {
      const key_table::Slot& s = slots_[key_table::set_of(k.hash) * 2];
      if (key_table::tag_of(s) == key_table::tag(k.hash, generation) && s.length == key.size() &&
          key_table::holds_key(s.key, k)) {
        return answer(ctx, s);
      }
    }
    return lookup_slow(owner, generation, ctx, k);
  }

 private:
  [[gnu::noinline]] KeyClass lookup_slow(const Owner& owner, std::uint32_t& generation, const WalkContext& ctx,
                                         const key_table::Probe& k);

  static KeyClass answer(const WalkContext& ctx, const key_table::Slot& s) {
    const auto kind = static_cast<KeyClass::Kind>(s.kind);
    return KeyClass{kind, kind == KeyClass::Rule ? &ctx.maskingRules[s.rule] : nullptr};
  }

  void adopt(const Owner& owner);

  Owner owner_;
  std::uint32_t generation_ = 0;
  key_table::Slot slots_[key_table::kSets * 2] = {};
};

[[gnu::always_inline]] inline KeyClass KeyClassCache::classify(std::string_view key) {
  if (table_ == nullptr) return KeyClass{};
  if (key.size() > key_table::kMaxKey) return classify_key(ctx_, key);
  return table_->lookup(owner_, generation_, ctx_, key);
}

}  // namespace talvern::sanitize
