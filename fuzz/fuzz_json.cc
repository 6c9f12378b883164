// Fuzz target: the JSON tokenizer, the metadata reader (tree and tape) and
// writer, and the JSON-text path built on them. Any text either is rejected
// by both readers or reads into a tree that is written, read again and must
// come back as the same tree (kinds, numbers bit for bit, strings, key
// order). The JSON-text functions must give the error line exactly for the
// rejected texts; otherwise every way of making a line (from the tape, from
// the cut tree, through the public functions) must equal the reference
// (sanitize the cut tree into a new tree, then assemble), which is itself
// valid JSON. The copying and the in-place sanitizing walks must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "json/tokenizer.h"
#include "sanitize/walk_context.h"
#include "serialize/json_text_path.h"
#include "serialize/json_value.h"
#include "serialize/json_writer.h"
#include "serialize/metadata_reader.h"
#include "serialize/record.h"
#include "unicode/utf8.h"

using namespace talvern;
using serialize::JsonValue;

namespace {

// Iterative, so the 127 levels the reader allows cost no native stack.
bool same_tree(const JsonValue& a, const JsonValue& b) {
  std::vector<std::pair<const JsonValue*, const JsonValue*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case JsonValue::Kind::Null: break;
      case JsonValue::Kind::Bool: if (x->as_bool() != y->as_bool()) return false; break;
      case JsonValue::Kind::UInt: if (x->as_uint() != y->as_uint()) return false; break;
      case JsonValue::Kind::Int: if (x->as_int() != y->as_int()) return false; break;
      case JsonValue::Kind::Double: {
        const double dx = x->as_double(), dy = y->as_double();
        if (std::memcmp(&dx, &dy, sizeof dx) != 0) return false;
        break;
      }
      case JsonValue::Kind::String: if (x->as_string() != y->as_string()) return false; break;
      case JsonValue::Kind::Array:
        if (x->items().size() != y->items().size()) return false;
        for (std::size_t i = 0; i < x->items().size(); ++i) todo.emplace_back(&x->items()[i], &y->items()[i]);
        break;
      case JsonValue::Kind::Object:
        if (x->members().size() != y->members().size()) return false;
        for (std::size_t i = 0; i < x->members().size(); ++i) {
          const auto& mx = x->members()[i];
          const auto& my = y->members()[i];
          if (mx.key != my.key) return false;
          if (i > 0 && !(x->members()[i - 1].key < mx.key)) return false;  // sorted, unique
          todo.emplace_back(&mx.value, &my.value);
        }
        break;
    }
  }
  return true;
}

// A JSON line: valid UTF-8, no raw control byte, and readable JSON itself.
void check_line(const std::string& line) {
  if (!utf8::is_valid(line)) abort();
  for (unsigned char c : line)
    if (c < 0x20) abort();
  if (line.empty() || line[0] != '{' || !serialize::read_metadata_json(line)) abort();
}

void install_config() {
  static const bool installed = config::configure_native(
      R"({"sensitiveFields":["pass","_trunc"],"redactPatterns":["\\d{3}","[a-z]+@[a-z]+"],)"
      R"("maskingRules":[{"pattern":"card","flags":"i","spec":{"scope":"digits","unmaskEnd":2}},)"
      R"({"pattern":"^k$","spec":{"redact":true}}],"maxDepth":6,"maxStringLength":24})");
  if (!installed) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install_config();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The tokenizer alone must always terminate with End or Error.
  json::Tokenizer tok(text);
  for (std::size_t guard = 0;; ++guard) {
    if (guard > size + 2) abort();
    const json::Token t = tok.next();
    if (t == json::Token::End || t == json::Token::Error) break;
  }

  auto first = serialize::read_metadata_json(text);
  // One tape for the whole run: a read must replace whatever the previous
  // input left in it.
  static serialize::MetadataTape tape;
  if (tape.read(text) != first.has_value()) abort();

  const std::string line = serialize::fast_serialize_from_json("info", "m", 0, "svc", std::string(text));
  const auto dual = serialize::fast_serialize_from_json_dual("info", "m", 0, "svc", std::string(text));
  if (!first) {
    if (line != serialize::kInvalidMetadataLine || dual.masked != line || dual.raw != line) abort();
    return 0;
  }

  std::string once;
  serialize::write_json(*first, once);
  if (!utf8::is_valid(once)) abort();
  auto second = serialize::read_metadata_json(once);
  if (!second) abort();  // our own output must read back
  if (!same_tree(*first, *second)) abort();

  // Every way of making the line must give the reference: the cut tree,
  // sanitized into a new tree, then assembled.
  const auto& cfg = config::current_config();
  const auto masked = sanitize::WalkContext::masked(cfg);
  const auto raw = sanitize::WalkContext::raw(cfg);
  const JsonValue limited = serialize::limit_json_value(std::move(*second), serialize::MAX_OBJECT_KEYS,
                                                        serialize::MAX_ARRAY_ITEMS);
  for (const auto* ctx : {&masked, &raw}) {
    const std::string want =
        serialize::assemble_record("info", "m", "svc", serialize::sanitize_json_value(limited, *ctx, 0), 0);
    check_line(want);
    if (want != (ctx == &masked ? line : dual.raw)) abort();
    if (ctx == &masked && dual.masked != want) abort();
    if (serialize::assemble_sanitized_record("info", "m", "svc", limited, 0, *ctx) != want) abort();
    if (serialize::assemble_sanitized_record("info", "m", "svc", tape, 0, *ctx) != want) abort();
    std::string storage;
    const auto streamed = serialize::write_record_from_text("info", "m", 0, "svc", text, *ctx, storage);
    if (!streamed || *streamed != want) abort();
  }
  return 0;
}
