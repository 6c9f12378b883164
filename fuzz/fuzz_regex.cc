// Fuzz target: the pattern engine. The first line of the input is a pattern,
// the rest describes a haystack. Compiling must always answer, and the
// public compile must agree with the pipeline run step by step. For a
// pattern that compiles, three searches must give the same spans from every
// start: the public Regex (with its literal shortcut), the PikeVM with the
// NFA's prefilters, and the PikeVM on a copy of the NFA with every prefilter
// switched off (the plain simulation is the reference). The lazy DFAs are
// checked against the same reference wherever they answer: the forward DFA
// for the match end (and, earliest, for whether there is one), the reverse
// DFA on the reverse NFA for the start given the end; the bounded
// backtracker must give the same spans wherever the haystack fits it. On top of that the
// iteration rule is spelled out against replace_all.
//
// Haystack: when the byte after the newline is odd, every following byte
// picks one character from an alphabet made of the pattern's own characters
// plus a few fixed ones, so that generated haystacks actually match; when it
// is even, the rest is taken as it is (valid UTF-8 only).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regex/backtrack.h"
#include "regex/compile.h"
#include "regex/dfa.h"
#include "regex/parser.h"
#include "regex/pikevm.h"
#include "regex/regex.h"
#include "regex/translate.h"
#include "unicode/utf8.h"

using namespace talvern;
using regex::Span;

namespace {

bool boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || !utf8::is_continuation(static_cast<unsigned char>(s[i]));
}

// The pattern's characters (escape letters and metacharacters included, which
// is harmless) and a fixed set covering word/space/digit classes, line ends
// and multi-byte characters.
std::vector<std::string_view> alphabet(std::string_view pattern) {
  static constexpr std::string_view fixed[] = {"a", "B", "0", " ", "\n", "\r", "_", "-", "é", "Σ", "☃", "😀", "\xc2\x85"};
  std::vector<std::string_view> out(std::begin(fixed), std::end(fixed));
  for (std::size_t i = 0; i < pattern.size();) {
    std::size_t j = i + 1;
    while (j < pattern.size() && utf8::is_continuation(static_cast<unsigned char>(pattern[j]))) ++j;
    out.push_back(pattern.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::string> haystack(std::string_view pattern, std::string_view rest) {
  if (rest.empty()) return std::string();
  if ((static_cast<unsigned char>(rest[0]) & 1) == 0) {
    rest.remove_prefix(1);
    if (!utf8::is_valid(rest)) return std::nullopt;
    return std::string(rest);
  }
  const auto chars = alphabet(pattern);
  std::string out;
  for (std::size_t i = 1; i < rest.size(); ++i) out += chars[static_cast<unsigned char>(rest[i]) % chars.size()];
  return out;
}

void check_span(std::string_view hay, std::size_t start, const std::optional<Span>& m) {
  if (!m) return;
  if (m->start < start || m->end < m->start || m->end > hay.size()) abort();
  if (!boundary(hay, m->start) || !boundary(hay, m->end)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t split = in.find('\n');
  const std::string_view pattern = in.substr(0, split);
  if (!utf8::is_valid(pattern)) return 0;

  auto re = regex::Regex::compile(pattern);
  // The same pipeline by hand, for direct access to the NFA.
  std::optional<regex::Nfa> nfa, reverse_nfa;
  if (auto ast = regex::parse(pattern)) {
    if (auto hir = regex::translate(ast.value())) {
      if (auto n = regex::compile_nfa(hir.value())) nfa = std::move(n.value());
      if (auto r = regex::compile_nfa_reverse(hir.value())) reverse_nfa = std::move(r.value());
    }
  }
  if (re.ok() != nfa.has_value()) abort();
  if (!re) {
    if (re.error().offset > pattern.size() || re.error().message.empty()) abort();
    return 0;
  }

  const std::string_view rest = split == std::string_view::npos ? std::string_view() : in.substr(split + 1);
  const auto hay_text = haystack(pattern, rest);
  if (!hay_text) return 0;
  const std::string_view hay = *hay_text;

  regex::Nfa plain = *nfa;
  plain.prefix.clear();
  plain.use_first_bytes = false;
  plain.anchored_start = false;
  const regex::PikeVm fast_vm(*nfa), plain_vm(plain);
  regex::PikeCache fast_cache(*nfa), plain_cache(plain);
  const regex::LazyDfa forward_dfa(*nfa, false);
  std::optional<regex::LazyDfa> reverse_dfa;
  if (reverse_nfa) reverse_dfa.emplace(*reverse_nfa, true);
  regex::DfaCache forward_cache, reverse_cache;
  const regex::BoundedBacktracker backtracker(*nfa);
  regex::BacktrackCache backtrack_cache;

  // Every start up to a bound (each is a whole search), then a sparse sample.
  for (std::size_t start = 0; start <= hay.size(); start += start < 64 ? 1 : 61) {
    const auto want = plain_vm.search(hay, start, false, plain_cache);
    check_span(hay, start, want);
    if (fast_vm.search(hay, start, false, fast_cache) != want) abort();
    if (re->find_at(hay, start) != want) abort();
    if (plain_vm.search(hay, start, true, plain_cache).has_value() != want.has_value()) abort();
    if (hay.size() - start <= backtracker.max_haystack() &&
        backtracker.search(hay, start, false, backtrack_cache) != want)
      abort();
    const auto f = forward_dfa.search_forward(hay, start, false, forward_cache);
    if (f.outcome != regex::DfaOutcome::Quit) {
      if ((f.outcome == regex::DfaOutcome::Match) != want.has_value()) abort();
      if (want && f.at != want->end) abort();
    }
    const auto e = forward_dfa.search_forward(hay, start, true, forward_cache);
    if (e.outcome != regex::DfaOutcome::Quit && (e.outcome == regex::DfaOutcome::Match) != want.has_value()) abort();
    if (want && reverse_dfa) {
      const auto r = reverse_dfa->search_reverse(hay, start, want->end, false, reverse_cache);
      if (r.outcome != regex::DfaOutcome::Quit && (r.outcome != regex::DfaOutcome::Match || r.at != want->start))
        abort();
    }
    // Leftmost-first: starting right at the match finds the same match.
    if (want && want->start > start && re->find_at(hay, want->start) != want) abort();
  }
  if (re->find_at(hay, hay.size() + 1)) abort();
  if (re->is_match(hay) != plain_vm.search(hay, 0, false, plain_cache).has_value()) abort();

  // The iteration rule, spelled out, against replace_all.
  std::string expected;
  std::size_t start = 0, copied = 0;
  bool have_last = false;
  std::size_t last_end = 0, count = 0;
  while (start <= hay.size()) {
    auto m = re->find_at(hay, start);
    if (!m) break;
    check_span(hay, start, m);
    if (m->start == m->end && have_last && m->end == last_end) {
      start += 1;
      continue;
    }
    expected.append(hay.substr(copied, m->start - copied));
    expected.append("<>");
    copied = m->end;
    start = last_end = m->end;
    have_last = true;
    if (++count > hay.size() + 1) abort();
  }
  expected.append(hay.substr(copied));
  std::string out = "untouched";
  const bool replaced = re->replace_all(hay, "<>", out);
  if (replaced != (count > 0)) abort();
  if (replaced && out != expected) abort();
  if (!replaced && out != "untouched") abort();
  return 0;
}
