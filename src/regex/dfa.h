// The lazy DFA: a deterministic automaton built from an NFA one state at a
// time, as the haystacks being searched need them, and kept in a cache owned
// by the caller. Each DFA state stands for the ordered set of NFA threads a
// PikeVM would hold at one position, so a search costs one table lookup per
// byte once its states exist.
//
// Promises: every answer equals the PikeVM's on the same NFA (the forward
// search gives the PikeVM's match end, the reverse search the leftmost
// start for a known end). Where the DFA cannot decide, it says so (Quit)
// and the caller must use the PikeVM: a Unicode word boundary next to a
// non-ASCII byte, or a cache that keeps overflowing. The LazyDfa itself is
// immutable after construction and may be shared by any number of threads;
// each concurrent search needs its own DfaCache. A cache grows up to a
// fixed budget and is then cleared and rebuilt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "regex/literal_find.h"
#include "regex/nfa.h"

namespace talvern::regex {

enum class DfaOutcome : std::uint8_t { NoMatch, Match, Quit };

struct DfaResult {
  DfaOutcome outcome;
  std::size_t at = 0;  // Match: the match end (forward) or start (reverse)
  // Reverse: the automaton died before reaching the lower bound, so no
  // match starts below it either.
  bool died = false;
};

class LazyDfa;

class DfaCache {
 public:
  DfaCache() = default;
  std::size_t memory_usage() const { return memory_; }

 private:
  friend class LazyDfa;
  // Rows live in fixed blocks so that a row's address stays valid until
  // the cache is cleared; a transition entry is the target row's address
  // with tag bits in its low bits. Word -1 of a row holds the state's index,
  // word -2 whether the state follows a match.
  // Blocks double in size (a pattern that needs a handful of states keeps
  // a handful of rows) and are reused in order after a clear.
  std::vector<std::unique_ptr<std::uintptr_t[]>> blocks_;
  std::vector<std::size_t> block_rows_;  // capacity of each block, in rows
  std::size_t block_ = 0;                // the block being filled
  std::size_t rows_in_block_ = 0;        // rows handed out from it
  std::vector<std::string> keys_;  // per state: its encoded content
  std::unordered_map<std::string, std::uintptr_t*> index_;
  std::array<std::uintptr_t, 16> starts_{};  // by context and mode; 0 = not built
  std::uintptr_t* dead_ = nullptr;
  std::size_t memory_ = 0;
  unsigned clears_ = 0;  // during the current search
  const LazyDfa* owner_ = nullptr;
  // Scratch for building one transition.
  std::vector<std::uint32_t> set_sparse_;
  std::vector<StateId> set_dense_;
  std::size_t set_size_ = 0;
  std::vector<StateId> stack_;
  std::vector<StateId> seeds_;
  std::vector<std::uint32_t> seed_mark_;
  std::uint32_t seed_gen_ = 0;
  std::string key_;
};

class LazyDfa {
 public:
  // `reverse`: `nfa` is a reverse NFA (from compile_nfa_reverse) and this
  // automaton is used through search_reverse only. The NFA must outlive it.
  LazyDfa(const Nfa& nfa, bool reverse);

  // Forward, leftmost-first: the end of the match the PikeVM would report
  // for a search from `start`. With `earliest`, stops at the first match
  // end seen (enough for "is there a match").
  // With `anchored_here`, only a match starting at `start` itself counts
  // (whose leftmost-first end it then gives), as if the pattern began
  // with an anchor at `start`.
  DfaResult search_forward(std::string_view haystack, std::size_t start, bool earliest, DfaCache& cache,
                           bool anchored_here = false) const;

  // Backward from `end` down to `start`: the smallest s >= start at a
  // character boundary such that haystack[s, end) matches, assertions
  // seeing the whole haystack. With `earliest`, the first such s found.
  DfaResult search_reverse(std::string_view haystack, std::size_t start, std::size_t end, bool earliest,
                           DfaCache& cache) const;

  // The DFA's transitions are cached per byte class: bytes no NFA state and
  // no assertion tells apart share one.
  unsigned byte_class_count() const { return classes_; }

 private:
  std::uintptr_t start_state(DfaCache& cache, unsigned ctx, bool anchored) const;
  std::uintptr_t transition(DfaCache& cache, std::uintptr_t* from, unsigned cls) const;
  std::uintptr_t* intern(DfaCache& cache, const std::string& key) const;
  void reset(DfaCache& cache) const;
  // The first position at or after `i` where a match can begin, or npos.
  std::size_t next_candidate(std::string_view haystack, std::size_t i) const;
  bool closure(DfaCache& cache, StateId id, unsigned before, unsigned after) const;

  const Nfa& nfa_;
  bool reverse_;
  bool has_look_;
  std::array<std::uint8_t, 256> class_of_{};
  std::vector<std::uint8_t> class_byte_;  // one representative byte per class
  unsigned classes_ = 0;                  // the end of input is class `classes_`
  unsigned stride_ = 0;  // words per row: classes, end of input, index, match flag
  // One single byte (or a literal prefix) that every match begins with, so
  // a search with no thread alive can jump ahead with memchr / find.
  bool accelerated() const { return first_byte_ >= 0 || !prefix_.empty() || use_first_set_; }
  int first_byte_ = -1;
  std::string prefix_;
  // Otherwise, a small set of bytes every match begins with: skipping the
  // bytes outside it is a loop without the DFA's chain of dependent loads.
  bool use_first_set_ = false;
  std::array<bool, 256> first_set_{};
  // The same set as at most three byte ranges, when it is that simple.
  int first_range_count_ = 0;
  std::array<ByteSpan, 3> first_ranges_{};
};

}  // namespace talvern::regex
