// Micro-benchmarks of the JSON tokenizer and the metadata reader over a few
// typical and a few adversarial metadata texts. Throughput is in bytes of
// input per second.
#include <benchmark/benchmark.h>

#include <string>

#include "json/tokenizer.h"
#include "serialize/metadata_reader.h"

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
const std::string kLong = long_strings();
const std::string kEscaped = escaped_strings();
const std::string kWide = wide_object();
const std::string kDeep = deep_skip();

BENCHMARK_CAPTURE(tokenize, typical, kTypical);
BENCHMARK_CAPTURE(tokenize, long_strings, kLong);
BENCHMARK_CAPTURE(tokenize, escaped_strings, kEscaped);
BENCHMARK_CAPTURE(read_tree, typical, kTypical);
BENCHMARK_CAPTURE(read_tree, long_strings, kLong);
BENCHMARK_CAPTURE(read_tree, wide_object, kWide);
BENCHMARK_CAPTURE(skip, deep_100000, kDeep);

}  // namespace

BENCHMARK_MAIN();
