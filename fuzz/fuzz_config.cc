// Fuzz target: the configuration document reader and compiler. Every text
// must be answered (read or rejected) without crashing. A document that
// reads is written back out (object form or positional form, chosen by the
// input) and must read again to the very same records; every stored text is
// valid UTF-8. Whatever compiles must hold one compiled pattern per pattern
// and one compiled rule per rule, carry the document text, and its patterns
// must be searchable. The worded check must agree with that verdict.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/compiled_config.h"
#include "config/config_check.h"
#include "config/config_document.h"
#include "unicode/utf8.h"

using namespace talvern;
using namespace talvern::config;

namespace {

void str(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void opt_str(std::string& out, const std::optional<std::string>& s) {
  if (s) str(out, *s);
  else out += "null";
}

void list(std::string& out, const std::vector<std::string>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    str(out, v[i]);
  }
  out += ']';
}

// `positional` picks the array form for every record.
void spec(std::string& out, const MaskSpec& s, bool positional) {
  const auto b = [](bool x) { return x ? "true" : "false"; };
  if (positional) {
    out += '[';
    out += b(s.redact);
    out += ',' + std::to_string(s.unmaskStart) + ',' + std::to_string(s.unmaskEnd) + ',';
    opt_str(out, s.scope);
    out += ',';
    opt_str(out, s.keepAfter);
    out += ',';
    str(out, s.maskChar);
    out += ',';
    out += b(s.preserveLength);
    out += ']';
  } else {
    out += "{\"redact\":";
    out += b(s.redact);
    out += ",\"unmaskStart\":" + std::to_string(s.unmaskStart);
    out += ",\"unmaskEnd\":" + std::to_string(s.unmaskEnd);
    out += ",\"scope\":";
    opt_str(out, s.scope);
    out += ",\"keepAfter\":";
    opt_str(out, s.keepAfter);
    out += ",\"maskChar\":";
    str(out, s.maskChar);
    out += ",\"preserveLength\":";
    out += b(s.preserveLength);
    out += '}';
  }
}

std::string write_doc(const FastSerializeConfig& d, bool positional) {
  std::string out;
  out += positional ? "[" : "{\"sensitiveFields\":";
  list(out, d.sensitiveFields);
  out += positional ? "," : ",\"redactPatterns\":";
  list(out, d.redactPatterns);
  out += positional ? ",[" : ",\"maskingRules\":[";
  for (std::size_t i = 0; i < d.maskingRules.size(); ++i) {
    const auto& r = d.maskingRules[i];
    if (i) out += ',';
    out += positional ? "[" : "{\"pattern\":";
    str(out, r.pattern);
    out += positional ? "," : ",\"flags\":";
    str(out, r.flags);
    out += positional ? "," : ",\"spec\":";
    spec(out, r.spec, positional);
    out += positional ? "]" : "}";
  }
  out += positional ? "]," : "],\"maxDepth\":";
  out += std::to_string(d.maxDepth);
  out += positional ? "," : ",\"maxStringLength\":";
  out += std::to_string(d.maxStringLength);
  out += positional ? "," : ",\"sanitize\":";
  out += d.sanitize ? "true" : "false";
  out += positional ? "]" : "}";
  return out;
}

bool all_valid(const FastSerializeConfig& d) {
  for (const auto& s : d.sensitiveFields)
    if (!utf8::is_valid(s)) return false;
  for (const auto& s : d.redactPatterns)
    if (!utf8::is_valid(s)) return false;
  for (const auto& r : d.maskingRules) {
    if (!utf8::is_valid(r.pattern) || !utf8::is_valid(r.flags) || !utf8::is_valid(r.spec.maskChar)) return false;
    if (r.spec.scope && !utf8::is_valid(*r.spec.scope)) return false;
    if (r.spec.keepAfter && !utf8::is_valid(*r.spec.keepAfter)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool check_accepts = !check_config(text).has_value();
  auto doc = read_config_document(text);
  if (!doc) {
    if (check_accepts) abort();
    return 0;
  }
  if (!all_valid(*doc)) abort();

  const bool positional = size > 0 && (data[size - 1] & 1);
  const std::string again_text = write_doc(*doc, positional);
  const auto again = read_config_document(again_text);
  if (!again || *doc != *again) abort();

  const std::size_t patterns = doc->redactPatterns.size(), rules = doc->maskingRules.size();
  auto compiled = compile_config(std::move(*doc), text);
  if (compiled.has_value() != check_accepts) abort();
  if (!compiled) return 0;
  if (compiled->configText != text || compiled->compiledRedactPatterns.size() != patterns ||
      compiled->compiledMaskingRules.size() != rules)
    abort();
  for (const auto& re : compiled->compiledRedactPatterns) {
    if (re.is_match(text) != re.find_at(text, 0).has_value()) abort();
  }
  for (const auto& rule : compiled->compiledMaskingRules) {
    if (rule.pattern.is_match("card_number") != rule.pattern.find_at("card_number", 0).has_value()) abort();
  }
  return 0;
}
