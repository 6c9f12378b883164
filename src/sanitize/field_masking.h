// Field masking: classify an object key (masking rule, sensitive name or
// plain) and mask a string value by a rule. Keys are never changed.
// No failing input; thread-safe (reads only the immutable configuration).
// Allocation: classify_key allocates nothing for ASCII keys up to 256 bytes;
// masking allocates only its result.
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

class KeyClassTable;  // key_class_cache.cc

// A walk's handle on the calling thread's table of key classes
// (key_class_cache.h): same answers as classify_key, remembered across
// calls. Cheap to make; it allocates nothing itself (the thread's table is
// made on its first use).
class KeyClassCache {
 public:
  explicit KeyClassCache(const WalkContext& ctx);
  KeyClassCache(const KeyClassCache&) = delete;
  KeyClassCache& operator=(const KeyClassCache&) = delete;

  // Same answer as classify_key(ctx, key). Inline (key_class_table.h).
  inline KeyClass classify(std::string_view key);

  // What decides a key's class in a context: the configuration record's
  // identity and the parts of the context that classify.
  struct Owner {
    std::uint64_t identity = 0;
    const void* rules = nullptr;
    std::size_t rule_count = 0;
    const void* names = nullptr;
    std::size_t name_count = 0;
    bool sanitize = false;
    friend bool operator==(const Owner&, const Owner&) = default;
  };

 private:
  const WalkContext& ctx_;
  KeyClassTable* table_;  // null: the context classifies every key as Plain
  Owner owner_;
  std::uint32_t generation_ = 0;  // the table's, when owner_ last held it
};

}  // namespace talvern::sanitize

#include "sanitize/key_class_table.h"

namespace talvern::sanitize {

// `text` has already been through strip_ansi.
std::string apply_mask_rule(std::string_view text, const config::CompiledMaskRule& rule);

// The same masking driven by the spec a rule was compiled from; the rule's
// pattern plays no part in masking.
std::string apply_mask_rule(std::string_view text, const config::MaskSpec& spec);

// The output text of a string value under a Rule entry: the value stripped
// of escape sequences, then masked (never capped or redacted by pattern).
std::string mask_entry_string(std::string_view value, const config::CompiledMaskRule& rule);
// The same text written into `out` (content replaced, storage kept);
// `scratch` holds the stripped value when it had escape sequences. Neither
// may alias `value` or each other.
void mask_entry_string_to(std::string_view value, const config::CompiledMaskRule& rule, std::string& out,
                          std::string& scratch);

}  // namespace talvern::sanitize
