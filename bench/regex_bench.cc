// Micro-benchmarks of the pattern engine. Every workload that matters to the
// add-on runs twice on the same patterns and texts: once on our engine and,
// when RE2 is installed, once on RE2 as a peer (names end in `/ours` and
// `/re2`; compare the two within one run). Workloads: is_match on short
// object keys, replace_all on short values (30-300 bytes, mostly without a
// match) and on a 100 KB log text, and patterns that are exponential for
// backtracking matchers over 1 KB to 1 MB, on texts without a match and
// (`...Match`) on texts that match as a whole, where every byte must be
// read (the per-byte time must stay flat). Before timing, each workload checks that both engines agree on it.
// Also: the three redact patterns applied in turn, one by one and as a set
// (`ValuesInTurn/set`), compilation cost and a few older redaction
// workloads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex/regex_set.h"

#ifdef TALVERN_HAVE_RE2
#include <re2/re2.h>
#endif

namespace {

using talvern::regex::Regex;

Regex must_compile(const char* pattern) {
  auto r = Regex::compile(pattern);
  if (!r.ok()) {
    std::fprintf(stderr, "pattern does not compile: %s\n", pattern);
    std::abort();
  }
  return std::move(r.value());
}

// ---- Inputs -------------------------------------------------------------

const char* const kEmail = "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}";
const char* const kBearer = "[Bb]earer\\s+[A-Za-z0-9._~+/-]+=*";
const char* const kCard = "\\b[0-9]{16}\\b";

const std::vector<std::string>& short_keys() {
  static const std::vector<std::string> keys = {
      "id",        "userName",  "email",      "cardNumber", "phoneNumber", "iban",   "createdAt",
      "password",  "x",         "requestId",  "Phone",      "address_line_1", "ibanCode", "token",
      "durationMs", "status",   "level",      "msg",        "hostname",    "pid"};
  return keys;
}

// Short string values as a logger sees them: mostly nothing to redact.
const std::vector<std::string>& short_values() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> v = {
        "user logged in from 10.0.0.1 after 2 attempts",
        "GET /api/v1/orders?page=2&limit=50 200",
        "cache miss for key session:7f3a9c",
        "password reset sent to alice@example.com",
        "payment of 42.50 EUR accepted",
        "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
        "worker 3 finished batch 1187 in 412 ms",
        "card 4111111111111111 declined by issuer",
        "connection to db-primary.internal:5432 re-established after failover; "
        "replication lag was 1.2s, 3 transactions were replayed from the write-ahead log",
        "retrying request id=ab12cd34 (attempt 3 of 5), upstream answered 503 Service Unavailable "
        "with retry-after 30 and no body; circuit breaker for upstream payments-gateway is now half "
        "open and will close after 10 consecutive successes, current failure ratio 0.37 over 60s",
        "ok",
        "shutting down gracefully",
        "Zahlung für Größe M über 4111111111111111 übermittelt, Empfänger: Jürgen Müller",
    };
    return v;
  }();
  return values;
}

// About 100 KB of log lines, every tenth carrying an address, a token or a
// card number.
const std::string& long_text() {
  static const std::string text = [] {
    std::string s;
    for (std::size_t i = 0; s.size() < 100 * 1024; ++i) {
      s += "2024-05-01T10:00:00Z INFO request id=" + std::to_string(i) + " path=/api/v1/items/" +
           std::to_string(i * 7) + " took " + std::to_string(i % 97) + "ms";
      if (i % 30 == 0) s += " notify bob.smith@example.org";
      if (i % 30 == 10) s += " auth Bearer tok" + std::to_string(i * 31) + "xyz==";
      if (i % 30 == 20) s += " card 4000" + std::to_string(100000000000 + i);
      s += '\n';
    }
    return s;
  }();
  return text;
}

// ---- The two engines behind one interface --------------------------------

struct Ours {
  explicit Ours(const char* pattern) : re(must_compile(pattern)) {}
  bool is_match(const std::string& s) const { return re.is_match(s); }
  bool replace_all(const std::string& s, std::string& out) const { return re.replace_all(s, "[REDACTED]", out); }
  std::size_t find_end(const std::string& s) const {
    auto m = re.find_at(s, 0);
    return m ? m->end : std::string::npos;
  }
  Regex re;
};

#ifdef TALVERN_HAVE_RE2
struct Peer {
  explicit Peer(const char* pattern) : re(pattern, RE2::Quiet) {
    if (!re.ok()) {
      std::fprintf(stderr, "RE2 rejects: %s\n", pattern);
      std::abort();
    }
  }
  bool is_match(const std::string& s) const { return RE2::PartialMatch(s, re); }
  // The same iteration rule and output contract as Regex::replace_all.
  bool replace_all(const std::string& s, std::string& out) const {
    re2::StringPiece text(s), m;
    std::size_t start = 0, copied = 0;
    bool any = false, have_last = false;
    std::size_t last_end = 0;
    std::string result;
    while (start <= s.size() && re.Match(text, start, s.size(), RE2::UNANCHORED, &m, 1)) {
      std::size_t ms = static_cast<std::size_t>(m.data() - s.data()), me = ms + m.size();
      if (ms == me && have_last && me == last_end) {
        ++start;
        continue;
      }
      any = true;
      result.append(s, copied, ms - copied);
      result.append("[REDACTED]");
      copied = start = last_end = me;
      have_last = true;
    }
    if (!any) return false;
    result.append(s, copied, std::string::npos);
    out = std::move(result);
    return true;
  }
  std::size_t find_end(const std::string& s) const {
    re2::StringPiece m;
    if (!re.Match(s, 0, s.size(), RE2::UNANCHORED, &m, 1)) return std::string::npos;
    return static_cast<std::size_t>(m.data() - s.data()) + m.size();
  }
  RE2 re;
};
#endif

void check(bool same, const char* what, const char* pattern) {
  if (!same) {
    std::fprintf(stderr, "engines disagree on %s for %s\n", what, pattern);
    std::abort();
  }
}

// ---- Workloads -----------------------------------------------------------

template <class Engine>
void keys_is_match(benchmark::State& state, const char* pattern) {
  const Engine e(pattern);
  const auto& keys = short_keys();
  std::size_t bytes = 0;
  for (const auto& k : keys) bytes += k.size();
  for (auto _ : state) {
    for (const auto& k : keys) benchmark::DoNotOptimize(e.is_match(k));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

template <class Engine>
void values_replace(benchmark::State& state, const char* pattern) {
  const Engine e(pattern);
  const auto& values = short_values();
  std::size_t bytes = 0;
  for (const auto& v : values) bytes += v.size();
  std::string out;
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(e.replace_all(v, out));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The three redact patterns applied in turn to every short value, each on
// the result of the one before, as the sanitizer applies a configuration's
// patterns.
template <class Engine>
void values_replace_in_turn(benchmark::State& state, const char*) {
  const Engine email(kEmail), bearer(kBearer), card(kCard);
  const auto& values = short_values();
  std::size_t bytes = 0;
  for (const auto& v : values) bytes += v.size();
  std::string a, b;
  for (auto _ : state) {
    for (const auto& v : values) {
      const std::string* cur = &v;
      for (const Engine* e : {&email, &bearer, &card}) {
        std::string& out = cur == &a ? b : a;
        if (e->replace_all(*cur, out)) cur = &out;
      }
      benchmark::DoNotOptimize(cur);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The same with the three searched together as a set (ours only): a value
// that no pattern can match is passed over after one counting pass.
void values_replace_as_set(benchmark::State& state) {
  const std::vector<std::string> texts = {kEmail, kBearer, kCard};
  std::vector<Regex> patterns;
  for (const std::string& t : texts) patterns.push_back(must_compile(t.c_str()));
  const auto set = talvern::regex::RegexSet::build(texts);
  const auto& values = short_values();
  std::size_t bytes = 0;
  for (const auto& v : values) bytes += v.size();
  std::string out;
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(set.replace_all_in_order(patterns, v, "[REDACTED]", out));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(values_replace_as_set)->Name("ValuesInTurn/set");

template <class Engine>
void text_replace(benchmark::State& state, const char* pattern) {
  const Engine e(pattern);
  const std::string& text = long_text();
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(e.replace_all(text, out));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Without a match, the texts that make backtracking exponential; with one,
// the same texts made to match as a whole, so that no prefilter or
// backward shortcut can answer and the automata read every byte.
std::string pathological_text(const char* pattern, std::size_t n, bool matching = false) {
  const std::string p = pattern;
  if (p == "(a|aa)+$") return std::string(n - 1, 'a') + (matching ? "a" : "b");
  if (p == "(x+x+)+y") return std::string(n - 1, 'x') + (matching ? "y" : "x");
  std::string s;  // (\w+\s?)+$ : words and spaces, then a character neither matches
  while (s.size() + 1 < n) s += (s.size() % 9 == 8) ? ' ' : 'a';
  return s + (matching ? "a" : "!");
}

template <class Engine>
void pathological(benchmark::State& state, const char* pattern) {
  const Engine e(pattern);
  const std::string text = pathological_text(pattern, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(e.find_end(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

template <class Engine>
void pathological_match(benchmark::State& state, const char* pattern) {
  const Engine e(pattern);
  const std::string text = pathological_text(pattern, static_cast<std::size_t>(state.range(0)), true);
  if (e.find_end(text) != text.size()) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(e.find_end(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

// Agreement of the two engines on every workload input, checked once.
void check_agreement() {
#ifdef TALVERN_HAVE_RE2
  for (const char* p : {"card", "(?i)phone", "^iban$"}) {
    const Ours a(p);
    const Peer b(p);
    for (const auto& k : short_keys()) check(a.is_match(k) == b.is_match(k), "a key", p);
  }
  for (const char* p : {kEmail, kBearer, kCard}) {
    const Ours a(p);
    const Peer b(p);
    std::string x = "-", y = "-";
    for (const auto& v : short_values()) {
      check(a.replace_all(v, x) == b.replace_all(v, y) && x == y, "a value", p);
    }
    check(a.replace_all(long_text(), x) == b.replace_all(long_text(), y) && x == y, "the long text", p);
  }
  for (const char* p : {"(a|aa)+$", "(\\w+\\s?)+$", "(x+x+)+y"}) {
    const Ours a(p);
    const Peer b(p);
    for (bool matching : {false, true}) {
      const std::string t = pathological_text(p, 1000, matching);
      check(a.find_end(t) == b.find_end(t), "a pathological text", p);
    }
  }
#endif
}

// Registered at start-up so each workload gets an `ours` and an `re2` entry
// side by side.
template <class Engine>
void register_engine(const char* engine) {
  auto name = [&](const char* w) { return std::string(w) + "/" + engine; };
  const struct {
    const char* workload;
    void (*fn)(benchmark::State&, const char*);
    const char* pattern;
  } fixed[] = {
      {"KeysLiteral", keys_is_match<Engine>, "card"},
      {"KeysCaseless", keys_is_match<Engine>, "(?i)phone"},
      {"KeysAnchored", keys_is_match<Engine>, "^iban$"},
      {"ValuesEmail", values_replace<Engine>, kEmail},
      {"ValuesBearer", values_replace<Engine>, kBearer},
      {"ValuesCard", values_replace<Engine>, kCard},
      {"ValuesInTurn", values_replace_in_turn<Engine>, nullptr},
      {"TextEmail", text_replace<Engine>, kEmail},
      {"TextBearer", text_replace<Engine>, kBearer},
      {"TextCard", text_replace<Engine>, kCard},
  };
  for (const auto& w : fixed) benchmark::RegisterBenchmark(name(w.workload).c_str(), w.fn, w.pattern);
  const struct {
    const char* workload;
    const char* pattern;
  } growing[] = {{"AltPlusEnd", "(a|aa)+$"}, {"WordsEnd", "(\\w+\\s?)+$"}, {"NestedPlus", "(x+x+)+y"}};
  for (const auto& w : growing) {
    benchmark::RegisterBenchmark(name(w.workload).c_str(), pathological<Engine>, w.pattern)
        ->RangeMultiplier(10)
        ->Range(1000, 1000000)
        ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark(name((std::string(w.workload) + "Match").c_str()).c_str(), pathological_match<Engine>,
                                 w.pattern)
        ->RangeMultiplier(10)
        ->Range(1000, 1000000)
        ->Complexity(benchmark::oN);
  }
}

// ---- Our engine only -------------------------------------------------------

void BM_NestedStarNoMatch(benchmark::State& state) {
  const Regex re = must_compile("(a*)*b");
  const std::string hay(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(re.find_at(hay, 0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NestedStarNoMatch)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oN);

void BM_CountedAlternationNoMatch(benchmark::State& state) {
  const Regex re = must_compile("(?:a|aa){1,20}b");
  const std::string hay(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(re.find_at(hay, 0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CountedAlternationNoMatch)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

// Unicode classes and a Unicode word boundary over ASCII log text.
void BM_IsMatchNoMatchUnicodeWord(benchmark::State& state) {
  const Regex re = must_compile("\\w+\\d{6}\\b");
  const std::string& hay = long_text();
  for (auto _ : state) benchmark::DoNotOptimize(re.is_match(hay));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hay.size()));
}
BENCHMARK(BM_IsMatchNoMatchUnicodeWord);

// Text next to non-ASCII characters, where a Unicode word boundary needs
// the characters decoded.
void BM_ReplaceCardNonAsciiText(benchmark::State& state) {
  const Regex re = must_compile(kCard);
  std::string hay;
  while (hay.size() < 10000) hay += "Zahlung für Größe 4111111111111111 übermittelt. ";
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(re.replace_all(hay, "[REDACTED]", out));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hay.size()));
}
BENCHMARK(BM_ReplaceCardNonAsciiText);

void BM_ReplaceEscapeSequences(benchmark::State& state) {
  const Regex re = must_compile("[\\x1b\\x9b]\\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]");
  std::string hay;
  for (int i = 0; i < 1000; ++i) hay += "2024-05-01 \x1b[32mINFO\x1b[0m request " + std::to_string(i) + "\n";
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(re.replace_all(hay, "", out));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hay.size()));
}
BENCHMARK(BM_ReplaceEscapeSequences);

void BM_ReplaceTokenCaseInsensitive(benchmark::State& state) {
  const Regex re = must_compile("(?i)\\b(?:token|password|secret)=\\S+");
  const std::string& hay = long_text();
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(re.replace_all(hay, "[REDACTED]", out));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hay.size()));
}
BENCHMARK(BM_ReplaceTokenCaseInsensitive);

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

int main(int argc, char** argv) {
  check_agreement();
  register_engine<Ours>("ours");
#ifdef TALVERN_HAVE_RE2
  register_engine<Peer>("re2");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
