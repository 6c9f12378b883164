// The configuration check: read and compile, keep the first reason, drop
// the compiled record.
#include "config/config_check.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "config/compiled_config.h"
#include "config/config_document.h"

namespace talvern::config {

std::optional<std::string> check_config(std::string_view text) {
  std::string reason;
  try {
    auto doc = read_config_document(text, &reason);
    if (doc && compile_config(std::move(*doc), text, &reason)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::string("out of memory while reading the configuration");
  } catch (const std::length_error&) {
    return std::string("out of memory while reading the configuration");
  }
  // Every rejection site words its reason; this only guards against a silent one.
  if (reason.empty()) reason = "rejected";
  return reason;
}

}  // namespace talvern::config
