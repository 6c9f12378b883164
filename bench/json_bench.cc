// Micro-benchmarks of the JSON tokenizer and the metadata readers (tree and
// tape) over a few typical and a few adversarial metadata texts, the readers
// beside a DOM parse of the same texts by simdjson when it is installed, the
// JSON-text line without the boundary, and the output writer
// (write_json, timestamp_text). Throughput is in bytes of input (or output)
// per second.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "config/compiled_config.h"
#include "config/config_document.h"
#include "json/tokenizer.h"
#include "sanitize/walk_context.h"
#include "serialize/json_text_path.h"
#include "serialize/json_writer.h"
#include "serialize/metadata_reader.h"
#include "serialize/record.h"

#if TALVERN_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace talvern;

// A request log's metadata: short keys, a few nested objects, mixed values.
std::string typical_record() {
  return R"j({"requestId":"9f1c2a7e-5b3d-4e8f-a1c2-3d4e5f6a7b8c","method":"POST",)j"
         R"j("path":"/api/v2/orders/123456/items","status":201,"durationMs":12.75,)j"
         R"j("user":{"id":884213,"email":"someone@example.com","roles":["admin","billing"],)j"
         R"j("card":"4111 1111 1111 1111","address":{"city":"Springfield","zip":"12345"}},)j"
         R"j("headers":{"content-type":"application/json","user-agent":"Mozilla/5.0 (X11; Linux x86_64)",)j"
         R"j("x-forwarded-for":"10.0.0.1, 10.0.0.2"},"tags":["checkout","mobile","eu-west-1"],)j"
         R"j("retries":0,"ok":true,"error":null,"ratio":-0.125,"big":18446744073709551615})j";
}

// The medium and large shapes of the Node.js benchmark, built the same way:
// nesting to depth 4 with a 10-item array; 160 flat fields, two arrays of
// 100 objects (depth 6) and twenty 1-2 KB texts.
std::string medium_record() {
  std::string s =
      R"j({"requestId":"req-2b8e41d0","traceId":"4bf92f3577b34da6a3ce929d0e0e4736","spanId":"00f067aa0ba902b7",)j"
      R"j("route":"/api/v1/checkout","method":"POST","status":200,"durationMs":87.5,"retries":2,)j"
      R"j("user":{"id":90211,"name":"Bob Example","email":"bob@example.org","password":"hunter2-super-secret",)j"
      R"j("phone":"+1 (555) 123-4567","prefs":{"theme":"dark","locale":"en-GB","marketing":{"email":true,"sms":false}}},)j"
      R"j("payment":{"cardNumber":"4111-1111-1111-1111","amount":129.99,"currency":"EUR"},)j"
      R"j("headers":{"authorization":"Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc","user-agent":"Mozilla/5.0 (X11; Linux x86_64)",)j"
      R"j("accept":"application/json"},"session":{"token":"tok_live_51HxyzABC","createdAt":"2024-01-02T03:04:05Z"},"items":[)j";
  for (int i = 0; i < 10; ++i) {
    if (i) s += ',';
    s += "{\"sku\":\"SKU-";
    s += std::to_string(1000 + i);
    s += "\",\"qty\":";
    s += std::to_string(i + 1);
    s += ",\"price\":";
    s += std::to_string(9 + i);
    s += ".5}";
  }
  s += R"j(],"summary":"\u001b[32mcheckout complete\u001b[0m for order 7731","tags":["checkout","eu-west-1","canary"]})j";
  return s;
}

class Words {
 public:
  std::string next(int n) {
    static const char* const kPool[] = {"alpha", "beta",  "gamma", "delta",    "request", "handled",
                                        "user",  "order", "cache", "miss",     "retry",   "upstream",
                                        "latency", "queue", "shard", "region"};
    std::string out;
    for (int i = 0; i < n; ++i) {
      state_ = state_ * 1664525u + 1013904223u;
      if (i) out += ' ';
      out += kPool[state_ >> 28];
    }
    return out;
  }

 private:
  std::uint32_t state_ = 42;
};

// A double as JSON.stringify writes it for these values (shortest digits).
std::string js_number(double d) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

// Appends pieces (g++ 12 warns falsely on chains of "literal" + string).
void add(std::string& s, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) s.append(p);
}

std::string large_record() {
  Words w;
  std::string s = "{";
  for (int i = 0; i < 160; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "field_%03d", i);
    add(s, {i ? "," : "", "\"", key, "\":"});
    if (i % 3 == 0) {
      add(s, {"\"", w.next(8), "\""});
    } else {
      s += js_number(i * 7.25);
    }
  }
  s += ",\"events\":[";
  for (int i = 0; i < 100; ++i) {
    add(s, {i ? "," : "", "{\"id\":", std::to_string(i), ",\"kind\":\"event\",\"at\":",
            std::to_string(1700000000000 + i), ",\"detail\":{\"msg\":\"", w.next(6),
            "\",\"depth\":{\"level\":{\"deeper\":{\"value\":", std::to_string(i), "}}}}}"});
  }
  s += "],\"users\":[";
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    add(s, {i ? "," : "", "{\"id\":", n, ",\"name\":\"user", n, "\",\"email\":\"user", n,
            "@example.com\",\"password\":\"pw", n, "\",\"phone\":\"+44 20 7946 ", std::to_string(1000 + i),
            "\"}"});
  }
  s += "]";
  for (int i = 0; i < 20; ++i) add(s, {",\"text_", std::to_string(i), "\":\"", w.next(150 + (i % 5) * 40), "\""});
  s += R"j(,"auth":{"token":"tok_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","cookie":"sid=abc; theme=dark"}})j";
  return s;
}

std::string long_strings() {
  std::string s = "[";
  for (int i = 0; i < 64; ++i) {
    if (i) s += ",";
    s += "\"" + std::string(200, 'a' + i % 26) + "\"";
  }
  return s + "]";
}

std::string escaped_strings() {
  std::string s = "[";
  for (int i = 0; i < 64; ++i) {
    if (i) s += ",";
    s += R"("line one\nline \"two\"\t\u00e9\u20ac\ud83d\ude00 and some plain text after it")";
  }
  return s + "]";
}

std::string wide_object() {
  std::string s = "{";
  for (int i = 0; i < 500; ++i) {
    if (i) s += ",";
    // Keys arrive out of order, so the reader's sort does real work.
    s += "\"key" + std::to_string((i * 7919) % 500) + "\":" + std::to_string(i);
  }
  return s + "}";
}

std::string deep_skip() {
  return "{\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
}

void tokenize(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    json::Tokenizer t(text);
    json::Token k;
    std::size_t n = 0;
    do {
      k = t.next();
      ++n;
    } while (k != json::Token::End && k != json::Token::Error);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void read_tree(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = serialize::read_metadata_json(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The JSON-text path's reader: the same rules into a reused flat tape.
void read_tape(benchmark::State& state, const std::string& text) {
  serialize::MetadataTape tape;
  for (auto _ : state) {
    const bool ok = tape.read(text);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

#if TALVERN_HAVE_SIMDJSON
// The peer: a DOM parse with one parser reused across iterations, as its
// documentation recommends (it keeps its buffers; ours builds a fresh tree).
void simdjson_dom(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError("simdjson rejected the text");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
#endif

// The writer over the reader's tree; throughput in bytes written.
void write_tree(benchmark::State& state, const std::string& text) {
  const auto tree = serialize::read_metadata_json(text);
  if (!tree) {
    state.SkipWithError("unreadable text");
    return;
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    serialize::write_json(*tree, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Timestamps across a range of dates, with and without milliseconds.
void timestamps(benchmark::State& state) {
  double t = 1700000000123.0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = serialize::timestamp_text(t);
    bytes += text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
    t += 86399999.0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The Node.js benchmark's configuration, with or without its redact
// patterns (the pattern engine's share shows as the difference).
const config::CompiledConfig& bench_config(bool patterns) {
  static const auto make = [](bool with) {
    std::string text =
        R"j({"sensitiveFields":["password","secret","token","authorization","cookie","apikey","api_key"],)j";
    if (with) {
      text += R"j("redactPatterns":["[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}",)j"
              R"j("[Bb]earer\\s+[A-Za-z0-9._~+/-]+=*","\\b[0-9]{16}\\b"],)j";
    }
    text += R"j("maskingRules":[{"pattern":"card","flags":"i","spec":{"scope":"digits","unmaskEnd":4}},)j"
            R"j({"pattern":"phone","flags":"i","spec":{"scope":"digits","unmaskStart":1,"unmaskEnd":2}}],)j"
            R"j("maxDepth":10,"maxStringLength":2048,"sanitize":true})j";
    auto doc = config::read_config_document(text);
    auto compiled = doc ? config::compile_config(std::move(*doc), text) : std::nullopt;
    if (!compiled) std::abort();
    return new config::CompiledConfig(std::move(*compiled));
  };
  static const config::CompiledConfig* const with = make(true);
  static const config::CompiledConfig* const without = make(false);
  return patterns ? *with : *without;
}

// The JSON-text line without the boundary: read into a fresh tape, then
// sanitize, cut and write.
void json_line(benchmark::State& state, const std::string& text, bool patterns) {
  const auto ctx = sanitize::WalkContext::masked(bench_config(patterns));
  std::size_t bytes = 0;
  for (auto _ : state) {
    serialize::MetadataTape tape;
    if (!tape.read(text)) state.SkipWithError("unreadable text");
    std::string line = serialize::assemble_sanitized_record("info", "request handled", "api", tape,
                                                            1700000000123.0, ctx, text.size());
    bytes += text.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void skip(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    json::Tokenizer t(text);
    t.next();
    t.next();
    bool ok = t.skip_value() && t.next() == json::Token::ObjectEnd;
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string kTypical = typical_record();
const std::string kMedium = medium_record();
const std::string kLarge = large_record();
const std::string kLong = long_strings();
const std::string kEscaped = escaped_strings();
const std::string kWide = wide_object();
const std::string kDeep = deep_skip();

BENCHMARK_CAPTURE(tokenize, typical, kTypical);
BENCHMARK_CAPTURE(tokenize, long_strings, kLong);
BENCHMARK_CAPTURE(tokenize, escaped_strings, kEscaped);
BENCHMARK_CAPTURE(read_tree, typical, kTypical);
BENCHMARK_CAPTURE(read_tree, medium, kMedium);
BENCHMARK_CAPTURE(read_tree, large, kLarge);
BENCHMARK_CAPTURE(read_tape, typical, kTypical);
BENCHMARK_CAPTURE(read_tape, medium, kMedium);
BENCHMARK_CAPTURE(read_tape, large, kLarge);
#if TALVERN_HAVE_SIMDJSON
BENCHMARK_CAPTURE(simdjson_dom, typical, kTypical);
BENCHMARK_CAPTURE(simdjson_dom, medium, kMedium);
BENCHMARK_CAPTURE(simdjson_dom, large, kLarge);
#endif
BENCHMARK_CAPTURE(write_tree, medium, kMedium);
BENCHMARK_CAPTURE(write_tree, large, kLarge);
BENCHMARK(timestamps);
BENCHMARK_CAPTURE(json_line, medium_no_patterns, kMedium, false);
BENCHMARK_CAPTURE(json_line, medium, kMedium, true);
BENCHMARK_CAPTURE(json_line, large_no_patterns, kLarge, false);
BENCHMARK_CAPTURE(json_line, large, kLarge, true);
BENCHMARK_CAPTURE(read_tree, long_strings, kLong);
BENCHMARK_CAPTURE(read_tree, wide_object, kWide);
BENCHMARK_CAPTURE(skip, deep_100000, kDeep);

}  // namespace

BENCHMARK_MAIN();
