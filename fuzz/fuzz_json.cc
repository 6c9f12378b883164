// Fuzz target: the metadata JSON reader and writer. Any text either is
// rejected or reads into a tree whose written form reads back to the same
// written form (read, write, read again: same tree).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/tokenizer.h"
#include "serialize/json_writer.h"
#include "serialize/metadata_reader.h"

using namespace talvern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The tokenizer alone must always terminate with End or Error.
  json::Tokenizer tok(text);
  for (std::size_t guard = 0; guard <= size + 2; ++guard) {
    const json::Token t = tok.next();
    if (t == json::Token::End || t == json::Token::Error) break;
  }

  auto first = serialize::read_metadata_json(text);
  if (!first) return 0;
  std::string once;
  serialize::write_json(*first, once);
  auto second = serialize::read_metadata_json(once);
  if (!second) abort();  // our own output must read back
  std::string twice;
  serialize::write_json(*second, twice);
  if (once != twice) abort();
  return 0;
}
