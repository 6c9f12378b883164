// The configuration document: the three record types as read from the JSON
// text given to configureNative, and the reader that fills every default.
// Pure functions, no state. configureNative's answer carries no description;
// the reason of a rejection is worded only for a caller that asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvern::config {

struct MaskSpec {
  bool redact = false;
  std::uint64_t unmaskStart = 0;
  std::uint64_t unmaskEnd = 0;
  std::optional<std::string> scope;
  std::optional<std::string> keepAfter;
  std::string maskChar = "*";
  bool preserveLength = true;

  // The spec of a rule written without `spec`: every field zero, empty or false.
  static MaskSpec all_zero() {
    MaskSpec s;
    s.maskChar.clear();
    s.preserveLength = false;
    return s;
  }

  friend bool operator==(const MaskSpec&, const MaskSpec&) = default;
};

struct MaskRuleConfig {
  std::string pattern;
  std::string flags;
  MaskSpec spec = MaskSpec::all_zero();

  friend bool operator==(const MaskRuleConfig&, const MaskRuleConfig&) = default;
};

struct FastSerializeConfig {
  std::vector<std::string> sensitiveFields;
  std::vector<std::string> redactPatterns;
  std::vector<MaskRuleConfig> maskingRules;
  std::uint32_t maxDepth = 10;
  std::uint64_t maxStringLength = 300;
  bool sanitize = true;

  friend bool operator==(const FastSerializeConfig&, const FastSerializeConfig&) = default;
};

// Reads the document; nullopt is a rejection (syntax, type, range,
// duplicate known key, missing `pattern`, trailing text...). Given `reason`
// (empty on entry), a rejection also leaves there what was wrong and where:
// "maxDepth: expected an integer from 0 to 4294967295". The verdict is the
// same with or without it.
std::optional<FastSerializeConfig> read_config_document(std::string_view text, std::string* reason = nullptr);

}  // namespace talvern::config
