// Micro-benchmarks of the Unicode services on the paths the add-on takes
// per record: lower-casing keys (mostly ASCII), the word test behind \b,
// and the case folding closure the pattern compiler runs under (?i).
#include <benchmark/benchmark.h>

#include <string>

#include "unicode/unicode.h"

namespace {

using namespace talvern::unicode;

void BM_LowercaseKey(benchmark::State& state, std::string key) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_lowercase(key, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(key.size()));
}
BENCHMARK_CAPTURE(BM_LowercaseKey, AsciiKey, std::string("X-Request-Authorization_Token"));
BENCHMARK_CAPTURE(BM_LowercaseKey, GreekKey, std::string("ΚΩΔΙΚΟΣ_ΠΡΟΣΒΑΣΗΣ ΧΡΗΣΤΗΣ"));

void BM_IsWordCharMixed(benchmark::State& state) {
  const char32_t cps[] = {'a', ' ', 0x00E9, 0x4E00, 0x0661, '-', 0x1F600, 0x0301};
  for (auto _ : state) {
    int n = 0;
    for (char32_t c : cps) n += is_word_char(c);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_IsWordCharMixed);

void BM_FoldClosureOfWord(benchmark::State& state) {
  std::vector<Range> out;
  for (auto _ : state) {
    out.clear();
    for (const Range& r : perl_word()) add_simple_case_fold_closure(r, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FoldClosureOfWord);

void BM_ResolveProperty(benchmark::State& state) {
  for (auto _ : state) {
    auto r = resolve_property_value("Script_Extensions", "Greek");
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_ResolveProperty);

}  // namespace

BENCHMARK_MAIN();
