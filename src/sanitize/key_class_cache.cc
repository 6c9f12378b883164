// The per-thread table's out-of-line parts (key_class_table.h): filling a
// slot, changing hands between contexts, and the thread's own table.
#include "sanitize/key_class_cache.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace talvern::sanitize {
namespace {

// In the process, contexts are built from records that never change, so
// the identity alone would do; the other parts of an owner make a record
// that was changed in place (as tests do) count as another context too.
using Owner = KeyClassCache::Owner;

Owner owner_of(const WalkContext& ctx) {
  return Owner{ctx.config.identity.value(), ctx.maskingRules.data(), ctx.maskingRules.size(),
               &ctx.sensitiveFields,        ctx.sensitiveFields.size(), ctx.config.sanitize};
}

}  // namespace

KeyClass KeyClassTable::lookup_slow(const Owner& owner, std::uint32_t& generation, const WalkContext& ctx,
                                    const key_table::Probe& k) {
  const std::string_view key = k.key;
  const std::uint32_t h = k.hash;
  if (generation != generation_ || generation == 0) {
    if (!(owner == owner_)) adopt(owner);
    generation = generation_;
  }
  key_table::Slot* set = &slots_[key_table::set_of(h) * 2];
  for (int way = 0; way < 2; ++way) {
    const key_table::Slot& s = set[way];
    if (s.hash == h && s.generation == generation_ && s.length == key.size() && key_table::holds_key(s.key, k)) {
      return answer(ctx, s);
    }
  }
  const KeyClass cls = classify_key(ctx, key);
  // The newer entry takes the first way; the one it displaces moves to
  // the second, whose entry is dropped.
  set[1] = set[0];
  key_table::Slot& s = set[0];
  s.hash = h;
  s.generation = generation_;
  s.length = static_cast<std::uint8_t>(key.size());
  s.kind = static_cast<std::uint8_t>(cls.kind);
  s.rule = cls.kind == KeyClass::Rule ? static_cast<std::uint32_t>(cls.rule - ctx.maskingRules.data()) : 0;
  if (key.size() <= 8) {
    std::memcpy(s.key, &k.small, 8);
  } else {
    std::memcpy(s.key, key.data(), key.size());
  }
  return cls;
}

void KeyClassTable::adopt(const Owner& owner) {
  owner_ = owner;
  if (++generation_ == 0) {
    // After 2^32 changes of context: forget every entry rather than let
    // an old generation number come back.
    for (key_table::Slot& s : slots_) s.generation = 0;
    generation_ = 1;
  }
}

namespace {

// Made on the thread's first lookup and given back when the thread ends.
KeyClassTable& thread_table() {
  thread_local std::unique_ptr<KeyClassTable> table;
  if (!table) table = std::make_unique<KeyClassTable>();
  return *table;
}

bool always_plain(const WalkContext& ctx) {
  return ctx.maskingRules.empty() && (!ctx.config.sanitize || ctx.sensitiveFields.empty());
}

}  // namespace

KeyClass cached_key_class(const WalkContext& ctx, std::string_view key) {
  if (always_plain(ctx)) return KeyClass{};
  if (key.size() > key_table::kMaxKey) return classify_key(ctx, key);
  return thread_table().lookup(owner_of(ctx), ctx, key);
}

bool key_classes_all_plain(const WalkContext& ctx) { return always_plain(ctx); }

KeyClassCache::Owner key_class_owner(const WalkContext& ctx) { return owner_of(ctx); }

KeyClassCache::KeyClassCache(const WalkContext& ctx)
    : ctx_(ctx), table_(always_plain(ctx) ? nullptr : &thread_table()), owner_(owner_of(ctx)) {}

}  // namespace talvern::sanitize
