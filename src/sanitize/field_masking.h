// Field masking: classify an object key (masking rule, sensitive name or
// plain) and mask a string value by a rule. Keys are never changed.
// No failing input; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "sanitize/walk_context.h"

namespace talvern::sanitize {

struct KeyClass {
  enum Kind { Plain, Sensitive, Rule };
  Kind kind = Plain;
  const config::CompiledMaskRule* rule = nullptr;  // set for Rule
};

KeyClass classify_key(const WalkContext& ctx, std::string_view key);

// `text` has already been through strip_ansi.
std::string apply_mask_rule(std::string_view text, const config::CompiledMaskRule& rule);

}  // namespace talvern::sanitize
