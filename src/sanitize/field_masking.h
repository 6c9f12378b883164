// Field masking: classify an object key (masking rule, sensitive name or
// plain) and mask a string value by a rule. Keys are never changed.
// No failing input; thread-safe (reads only the immutable configuration).
// Allocation: classify_key allocates nothing for ASCII keys up to 256 bytes;
// masking allocates only its result; KeyClassCache allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_document.h"
#include "sanitize/walk_context.h"

namespace talvern::sanitize {

struct KeyClass {
  enum Kind { Plain, Sensitive, Rule };
  Kind kind = Plain;
  const config::CompiledMaskRule* rule = nullptr;  // set for Rule
};

// The first masking rule whose pattern matches anywhere in the key gives
// Rule (whatever `sanitize` says); otherwise, only when `sanitize` is true,
// a key whose lower-case form contains a sensitive name is Sensitive.
KeyClass classify_key(const WalkContext& ctx, std::string_view key);

// classify_key with a memory of the keys already classified during one walk.
// A record's arrays of objects repeat the same few keys, and classifying
// (one pattern match per masking rule, a lower-cased scan for the names)
// costs far more than a lookup. Keys up to kMaxKey bytes are remembered in
// a small direct-mapped table; longer keys are classified each time. Per
// walk and per thread; it allocates nothing.
class KeyClassCache {
 public:
  explicit KeyClassCache(const WalkContext& ctx);
  KeyClassCache(const KeyClassCache&) = delete;
  KeyClassCache& operator=(const KeyClassCache&) = delete;

  // Same answer as classify_key(ctx, key).
  KeyClass classify(std::string_view key);

 private:
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kMaxKey = 30;
  // Left uninitialised by construction: a context that classifies every
  // key as Plain (the raw line's) never touches the table, so it costs
  // nothing to set up.
  struct Slot {
    std::uint8_t length;  // kEmpty: no key
    std::uint8_t kind;    // KeyClass::Kind
    char key[kMaxKey];
    const config::CompiledMaskRule* rule;
  };
  static constexpr std::uint8_t kEmpty = 0xFF;

  const WalkContext& ctx_;
  bool always_plain_;  // no rules, and no names to look for
  Slot slots_[kSlots];
};

// `text` has already been through strip_ansi.
std::string apply_mask_rule(std::string_view text, const config::CompiledMaskRule& rule);

// The same masking driven by the spec a rule was compiled from; the rule's
// pattern plays no part in masking.
std::string apply_mask_rule(std::string_view text, const config::MaskSpec& spec);

// The output text of a string value under a Rule entry: the value stripped
// of escape sequences, then masked (never capped or redacted by pattern).
std::string mask_entry_string(std::string_view value, const config::CompiledMaskRule& rule);

}  // namespace talvern::sanitize
