// Differential tests of the search engines (lazy DFA forward and reverse,
// bounded backtracker, the public Regex's choice among them) against the PikeVM on an NFA
// with every search hint switched off (the plain simulation is the
// reference). Patterns: every compiling pattern of the conformance file,
// plus a few written for the DFA's own weak spots. Haystacks: the case's
// own, and generated ones drawn from the pattern's characters and a fixed
// alphabet (word and non-word ASCII, CR, LF, multi-byte characters, a lone
// continuation byte). Every start position is searched, so mid-string
// starts, anchors, empty matches and boundaries all get exercised.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "conformance_cases.h"
#include "regex/backtrack.h"
#include "regex/compile.h"
#include "regex/dfa.h"
#include "regex/parser.h"
#include "regex/pikevm.h"
#include "regex/regex.h"
#include "regex/translate.h"
#include "unicode/utf8.h"

namespace talvern::regex {
namespace {

struct Engines {
  Nfa nfa, plain, reverse;
  std::optional<LazyDfa> forward_dfa, reverse_dfa;

  static std::optional<Engines> build(std::string_view pattern) {
    auto ast = parse(pattern);
    if (!ast) return std::nullopt;
    auto hir = translate(ast.value());
    if (!hir) return std::nullopt;
    auto nfa = compile_nfa(hir.value());
    auto rev = compile_nfa_reverse(hir.value());
    if (!nfa || !rev) return std::nullopt;
    std::optional<Engines> e(std::in_place);
    e->nfa = std::move(nfa.value());
    e->plain = e->nfa;
    e->plain.prefix.clear();
    e->plain.use_first_bytes = false;
    e->plain.anchored_start = false;
    e->reverse = std::move(rev.value());
    return e;
  }
  void start_dfas() {
    forward_dfa.emplace(nfa, false);
    reverse_dfa.emplace(reverse, true);
  }
};

struct Tally {
  long answered = 0, quit = 0;
};

// Checks every engine from every start of `hay`; failures name the case.
void compare_all(const std::string& pattern, const Regex& re, Engines& e, const std::string& hay, Tally& tally) {
  PikeCache pike(e.plain);
  DfaCache fwd, rev;
  BacktrackCache bt_cache;
  const PikeVm reference(e.plain);
  const BoundedBacktracker backtracker(e.nfa);
  const bool fits = backtracker.max_haystack() >= hay.size();  // big NFAs take only short texts
  for (std::size_t start = 0; start <= hay.size(); ++start) {
    const auto want = reference.search(hay, start, false, pike);
    const std::string where = "pattern " + pattern + " haystack \"" + hay + "\" start " + std::to_string(start);
    ASSERT_EQ(re.find_at(hay, start), want) << "public find_at, " << where;
    if (fits) {
      ASSERT_EQ(backtracker.search(hay, start, false, bt_cache), want) << "backtracker, " << where;
      ASSERT_EQ(backtracker.search(hay, start, true, bt_cache).has_value(), want.has_value()) << where;
    }

    const DfaResult f = e.forward_dfa->search_forward(hay, start, false, fwd);
    if (f.outcome == DfaOutcome::Quit) {
      ++tally.quit;
    } else {
      ++tally.answered;
      ASSERT_EQ(f.outcome == DfaOutcome::Match, want.has_value()) << "forward DFA, " << where;
      if (want) {
        ASSERT_EQ(f.at, want->end) << "forward DFA end, " << where;
      }
    }
    const DfaResult early = e.forward_dfa->search_forward(hay, start, true, fwd);
    if (early.outcome != DfaOutcome::Quit) {
      ASSERT_EQ(early.outcome == DfaOutcome::Match, want.has_value()) << "earliest forward DFA, " << where;
    }

    if (want) {
      // Anchored at the match's own start, the forward DFA finds its end.
      const DfaResult a = e.forward_dfa->search_forward(hay, want->start, false, fwd, true);
      if (a.outcome != DfaOutcome::Quit) {
        ASSERT_EQ(a.outcome, DfaOutcome::Match) << "anchored forward DFA, " << where;
        ASSERT_EQ(a.at, want->end) << "anchored forward DFA end, " << where;
      }
    }
    if (want && want->start > start) {
      // No match starts at `start` itself when the leftmost is later.
      const DfaResult a = e.forward_dfa->search_forward(hay, start, false, fwd, true);
      if (a.outcome != DfaOutcome::Quit) {
        ASSERT_EQ(a.outcome, DfaOutcome::NoMatch) << "anchored forward DFA, " << where;
      }
    }
    if (want) {
      const DfaResult r = e.reverse_dfa->search_reverse(hay, start, want->end, false, rev);
      if (r.outcome == DfaOutcome::Quit) {
        ++tally.quit;
      } else {
        ++tally.answered;
        ASSERT_EQ(r.outcome, DfaOutcome::Match) << "reverse DFA, " << where;
        ASSERT_EQ(r.at, want->start) << "reverse DFA start, " << where;
      }
    }
  }
  ASSERT_EQ(re.is_match(hay), reference.search(hay, 0, false, pike).has_value()) << "is_match, " << pattern;
}

std::vector<std::string> alphabet(std::string_view pattern) {
  std::vector<std::string> out = {"a", "B", "z", "0", "7", " ", "\n", "\r", "_", "-", "@", ".",
                                  "\xC3\xA9", "\xCE\xA3", "\xE2\x98\x83", "\xF0\x9F\x98\x80", "\x80"};
  for (std::size_t i = 0; i < pattern.size();) {
    std::size_t j = i + 1;
    while (j < pattern.size() && utf8::is_continuation(static_cast<unsigned char>(pattern[j]))) ++j;
    out.emplace_back(pattern.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string> generated(std::string_view pattern, std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  const auto chars = alphabet(pattern);
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) {
    std::string h;
    const int len = static_cast<int>(rng() % 14);
    for (int i = 0; i < len; ++i) h += chars[rng() % chars.size()];
    out.push_back(std::move(h));
  }
  return out;
}

void run_pattern(const std::string& pattern, const std::vector<std::string>& haystacks, Tally& tally) {
  auto re = Regex::compile(pattern);
  ASSERT_TRUE(re.ok()) << pattern;
  auto engines = Engines::build(pattern);
  ASSERT_TRUE(engines.has_value()) << pattern;
  engines->start_dfas();
  for (const std::string& hay : haystacks) {
    compare_all(pattern, re.value(), *engines, hay, tally);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(RegexEngines, AgreeWithThePikeVmOnConformancePatterns) {
  bool ok = false;
  const auto cases = testing::load_find_cases(ok);
  ASSERT_TRUE(ok);
  Tally tally;
  std::uint32_t seed = 1;
  for (const auto& c : cases) {
    if (!c.compiles || !utf8::is_valid(c.haystack)) continue;
    auto haystacks = generated(c.pattern, seed++, 12);
    haystacks.push_back(c.haystack);
    run_pattern(c.pattern, haystacks, tally);
    if (HasFatalFailure()) return;
  }
  // The comparison means something only if the DFAs mostly answer.
  EXPECT_GT(tally.answered, 20 * tally.quit) << tally.answered << " answered, " << tally.quit << " quit";
  std::printf("DFA searches: %ld answered, %ld fell back\n", tally.answered, tally.quit);
}

// Word boundaries beside non-ASCII text, CRLF line anchors, empty matches
// inside multi-byte characters, prefixes and single first bytes that the
// forward DFA skips to, and patterns whose matches all end at the end.
TEST(RegexEngines, AgreeOnTheDfasHardCases) {
  const std::vector<std::string> patterns = {
      "\\b\\w+\\b",       "\\B",           "(?-u:\\b)\\w",        "\\b{start}\\w+\\b{end}", "(?m)^\\w*$",
      "(?mR)^[a-z]*$",    "(?mR)$",        "",                   "(?:)*",                  "a*",
      "\\b[0-9]{4}\\b",   "foo\\w*",       "x[a-z]*y",           "(a|ab)(c|bcd)(d*)",      "(a|aa)+$",
      "(\\w+\\s?)+$",     "[^a]$",         "\\p{Greek}+\\b",      "(?i)σ+",                 "[Bb]earer\\s+\\S+=*",
      "\\b{start-half}a", "a\\b{end-half}", "(?m)$[^\\n]",         "é|\\B",
      // A literal after a part that cannot contain it: found first, then
      // the part before it read backwards.
      "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}", "\\w+=\\d+", "[^x]*x", "(?m)^\\s*#\\w*",
      "\\b\\d+ms\\b", "[a-z]*@@", "(?:ab|b)?@.", "\\B-+z",
      // Priority among three or more alternatives.
      "x|ab|abc", "(?:b|ab|abc)+c?", "(?:|a|aa)b",
  };
  const std::vector<std::string> fixed = {
      "",         "foo bar",   "été 2024 σΣς", "a\r\nb\r\n\r\n", "\r\r\n\n", "1234 5678x ü1234",
      "xaybxzy",  "abcd",      "aaaa",         "Bearer abc==",   "ö\xE2\x98\x83 a",
      "xabcab", "aabc", "a@b.cd x@@y", "ab@@@z", "é@@", "k=1 k==2 12ms 3ms4", "  #x\n#", "--z a-z",
  };
  Tally tally;
  std::uint32_t seed = 1000;
  for (const auto& p : patterns) {
    auto haystacks = generated(p, seed++, 40);
    haystacks.insert(haystacks.end(), fixed.begin(), fixed.end());
    run_pattern(p, haystacks, tally);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(tally.answered, 0);
  std::printf("DFA searches: %ld answered, %ld fell back\n", tally.answered, tally.quit);
}

// A pattern with exponentially many DFA states over a long random text
// fills the cache budget, so the cache is cleared mid-search (or the search
// gives up); the answers must not change.
TEST(RegexEngines, CacheOverflowKeepsAnswers) {
  const std::string pattern = "(a|b)*a(a|b){14}c";
  auto re = Regex::compile(pattern);
  ASSERT_TRUE(re.ok());
  auto e = Engines::build(pattern);
  ASSERT_TRUE(e.has_value());
  e->start_dfas();
  std::mt19937 rng(7);
  std::string hay;
  for (int i = 0; i < 200000; ++i) hay += (rng() & 1) ? 'a' : 'b';
  hay += "aabababababababac" + hay.substr(0, 5000);
  PikeCache pike(e->plain);
  const auto want = PikeVm(e->plain).search(hay, 0, false, pike);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(re->find_at(hay, 0), want);
  DfaCache cache;
  const DfaResult f = e->forward_dfa->search_forward(hay, 0, false, cache);
  if (f.outcome != DfaOutcome::Quit) {
    EXPECT_EQ(f.at, want->end);
  }
  EXPECT_LE(cache.memory_usage(), std::size_t{3} << 20);
}

}  // namespace
}  // namespace talvern::regex
