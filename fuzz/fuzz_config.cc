// Fuzz target: the configuration document reader and compiler. Every text
// must be answered (read or rejected) without crashing, and whatever reads
// must compile or be rejected cleanly.
#include <cstdint>
#include <string_view>

#include "config/compiled_config.h"
#include "config/config_document.h"

using namespace talvern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = config::read_config_document(text);
  if (!doc) return 0;
  auto compiled = config::compile_config(std::move(*doc), text);
  (void)compiled;
  return 0;
}
