// Builders for the configuration records the sanitizer tests run against:
// patterns are compiled by the real engine, and a pattern that fails to
// compile fails the test that asked for it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/compiled_config.h"
#include "regex/regex.h"

namespace talvern::sanitize::testing {

inline std::optional<regex::Regex> compile(std::string_view pattern) {
  auto r = regex::Regex::compile(pattern);
  if (!r.ok()) {
    ADD_FAILURE() << "pattern " << pattern << " does not compile: " << r.error().message;
    return std::nullopt;
  }
  return std::move(r).value();
}

inline config::CompiledConfig make_config(std::uint64_t max_string_length, bool sanitize) {
  config::CompiledConfig c;
  c.maxStringLength = max_string_length;
  c.maxDepth = 10;
  c.sanitize = sanitize;
  return c;
}

// Appends compiled redact patterns; false when one did not compile.
inline bool add_redact_patterns(config::CompiledConfig& c,
                                const std::vector<std::string_view>& patterns) {
  for (std::string_view p : patterns) {
    auto re = compile(p);
    if (!re) return false;
    c.redactPatterns.emplace_back(p);
    c.compiledRedactPatterns.push_back(std::move(*re));
  }
  return true;
}

// A rule matching keys by `pattern`, masking by `spec`.
inline bool add_rule(config::CompiledConfig& c, std::string_view pattern,
                     const config::MaskSpec& spec) {
  auto re = compile(pattern);
  if (!re) return false;
  c.compiledMaskingRules.push_back(config::CompiledMaskRule{
      spec.maskChar, spec.scope, spec.keepAfter, spec.unmaskStart, spec.unmaskEnd, spec.redact,
      spec.preserveLength, std::move(*re)});
  return true;
}

// The spec fields the masking tables vary; everything else as the document's
// defaults with maskChar "*".
inline config::MaskSpec spec(std::uint64_t unmask_start, std::uint64_t unmask_end,
                             bool preserve_length = true) {
  config::MaskSpec s;
  s.unmaskStart = unmask_start;
  s.unmaskEnd = unmask_end;
  s.preserveLength = preserve_length;
  s.maskChar = "*";
  return s;
}

}  // namespace talvern::sanitize::testing
