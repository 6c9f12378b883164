// Micro-benchmarks of the pattern engine: patterns that are exponential for
// backtracking matchers (run over growing haystacks, so the reported
// complexity shows the search stays linear), the redaction patterns on
// log-like text, and compilation.
#include <benchmark/benchmark.h>

#include <string>

#include "regex/regex.h"

namespace {

using talvern::regex::Regex;

Regex must_compile(const char* pattern) {
  auto r = Regex::compile(pattern);
  if (!r.ok()) std::abort();
  return std::move(r.value());
}

void run_pathological(benchmark::State& state, const char* pattern, char fill) {
  const Regex re = must_compile(pattern);
  const std::string hay(static_cast<std::size_t>(state.range(0)), fill);
  for (auto _ : state) {
    auto m = re.find_at(hay, 0);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

// No match exists, so every start position is tried.
void BM_NestedStarNoMatch(benchmark::State& state) { run_pathological(state, "(a*)*b", 'a'); }
BENCHMARK(BM_NestedStarNoMatch)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oN);

void BM_NestedPlusNoMatch(benchmark::State& state) { run_pathological(state, "(x+x+)+y", 'x'); }
BENCHMARK(BM_NestedPlusNoMatch)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oN);

void BM_CountedAlternationNoMatch(benchmark::State& state) {
  run_pathological(state, "(?:a|aa){1,20}b", 'a');
}
BENCHMARK(BM_CountedAlternationNoMatch)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

std::string log_text(std::size_t lines) {
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) {
    s += "2024-05-01T10:00:00Z \x1b[32mINFO\x1b[0m request id=" + std::to_string(i) +
         " user=alice@example.com token=abcdef" + std::to_string(i * 31) + " took 12ms\n";
  }
  return s;
}

void run_replace(benchmark::State& state, const char* pattern) {
  const Regex re = must_compile(pattern);
  const std::string hay = log_text(1000);
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(re.replace_all(hay, "[REDACTED]", out));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hay.size()));
}

void BM_ReplaceEscapeSequences(benchmark::State& state) {
  run_replace(state, "[\\x1b\\x9b]\\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]");
}
BENCHMARK(BM_ReplaceEscapeSequences);

void BM_ReplaceEmail(benchmark::State& state) {
  run_replace(state, "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}");
}
BENCHMARK(BM_ReplaceEmail);

void BM_ReplaceTokenCaseInsensitive(benchmark::State& state) {
  run_replace(state, "(?i)\\b(?:token|password|secret)=\\S+");
}
BENCHMARK(BM_ReplaceTokenCaseInsensitive);

void BM_ReplaceLiteral(benchmark::State& state) { run_replace(state, "alice@example.com"); }
BENCHMARK(BM_ReplaceLiteral);

// The common case for a sanitizer: a short message with nothing to strip.
void BM_ReplaceShortCleanMessage(benchmark::State& state) {
  const Regex re = must_compile("[\\x1b\\x9b]\\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]");
  const std::string msg = "user alice logged in from 10.0.0.1 after 2 attempts";
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(re.replace_all(msg, "", out));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_ReplaceShortCleanMessage);

void BM_FindShortMessageEmail(benchmark::State& state) {
  const Regex re = must_compile("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}");
  const std::string msg = "password reset sent to alice@example.com";
  for (auto _ : state) benchmark::DoNotOptimize(re.find_at(msg, 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_FindShortMessageEmail);

void BM_IsMatchNoMatchUnicodeWord(benchmark::State& state) {
  const Regex re = must_compile("\\w+\\d{6}\\b");
  const std::string hay = log_text(1000);
  for (auto _ : state) benchmark::DoNotOptimize(re.is_match(hay));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hay.size()));
}
BENCHMARK(BM_IsMatchNoMatchUnicodeWord);

void BM_CompileRedactPattern(benchmark::State& state) {
  for (auto _ : state) {
    auto r = Regex::compile("(?i)\\b(?:api[_-]?key|token|secret|password)\\s*[:=]\\s*\\S+");
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_CompileRedactPattern);

void BM_CompileRejectHugeRepetition(benchmark::State& state) {
  for (auto _ : state) {
    auto r = Regex::compile("\\w{1000}{1000}");
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_CompileRejectHugeRepetition);

}  // namespace

BENCHMARK_MAIN();
