// The process-wide configuration slot and the fallback configuration.
// configure_native installs at most once per process; current_config is one
// acquire load once installed. Both are safe from any thread.
#pragma once

#include <string>

#include "config/compiled_config.h"

namespace talvern::config {

// Reads, compiles and installs `text` when nothing is installed yet; once
// installed, answers whether `text` is byte for byte the installed text.
bool configure_native(std::string text);

// The installed configuration, or the all-zero fallback while none is.
const CompiledConfig& current_config();

}  // namespace talvern::config
