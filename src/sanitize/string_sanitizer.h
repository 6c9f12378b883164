// The string sanitizer applied to every walked string value: terminal escape
// sequences removed, the length capped at maxStringLength bytes (cut on a
// character boundary, "..." appended), then the redact patterns in order.
// No failing input; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "sanitize/walk_context.h"

namespace talvern::sanitize {

// Removes every match of the escape-sequence pattern
// [\x1b\x9b]\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]
std::string strip_ansi(std::string_view text);

std::string sanitize_string(const WalkContext& ctx, std::string_view text);

}  // namespace talvern::sanitize
