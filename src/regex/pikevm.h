// The PikeVM: simulates the NFA over the haystack with one thread per NFA
// state, in priority order, finding the leftmost-first match in time
// O(haystack x states). Works for every pattern and every haystack.
// The NFA is only read; all mutable state is in a Cache owned by the
// caller (one per search or per thread), so concurrent searches are safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/nfa.h"
#include "regex/regex.h"

namespace talvern::regex {

class PikeCache {
 public:
  PikeCache() = default;
  explicit PikeCache(const Nfa& nfa) { prepare(nfa); }

  // Makes the cache fit `nfa`. Only grows; the thread lists are sparse sets,
  // which are correct whatever the old contents, so a cache can serve any
  // number of different NFAs in turn.
  void prepare(const Nfa& nfa);

 private:
  friend class PikeVm;
  struct List {
    std::vector<StateId> dense;
    std::vector<std::uint32_t> sparse;
    std::vector<std::size_t> start;  // per state: where its thread began
    std::size_t size = 0;
    bool contains(StateId s) const { return sparse[s] < size && dense[sparse[s]] == s; }
    void insert(StateId s, std::size_t at) {
      sparse[s] = static_cast<std::uint32_t>(size);
      dense[size++] = s;
      start[s] = at;
    }
  };
  List current_, next_;
  std::vector<StateId> stack_;
};

class PikeVm {
 public:
  explicit PikeVm(const Nfa& nfa) : nfa_(nfa) {}

  // The leftmost-first match starting at or after `start`. Threads are only
  // started at UTF-8 character boundaries, so no match splits a character.
  // With `earliest`, stops at the first match state reached (for is_match;
  // the span is then not meaningful beyond "there is a match").
  std::optional<Span> search(std::string_view haystack, std::size_t start, bool earliest,
                             PikeCache& cache) const;

 private:
  void add_closure(PikeCache& cache, PikeCache::List& list, StateId id, std::size_t thread_start,
                   std::string_view haystack, std::size_t at) const;
  const Nfa& nfa_;
};

// True when assertion `look` holds at byte offset `at` of `haystack`.
bool look_matches(LookKind look, std::string_view haystack, std::size_t at);

}  // namespace talvern::regex
