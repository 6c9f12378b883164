// Checking a configuration document without installing it: the same reading
// and compiling that configure_native does, with the reason of a rejection
// worded. Touches no process-wide state; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvern::config {

// nullopt when `text` reads and compiles (configure_native would install it
// into an empty slot); otherwise what is wrong and where, such as
// "maskingRules[2].pattern: look-around is not supported".
std::optional<std::string> check_config(std::string_view text);

}  // namespace talvern::config
