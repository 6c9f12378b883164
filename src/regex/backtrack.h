// The bounded backtracker: a depth-first search of the NFA in priority
// order, one start position after another, that remembers every (state,
// position) pair it has explored, so no pair is explored twice and a search
// costs at most states x positions steps. It handles everything the NFA
// can express, assertions included, with far less work per byte than the
// PikeVM; its memory is one bit per pair, so it only takes haystacks up to
// a length that depends on the NFA's size (see `max_haystack`).
// The NFA is only read; mutable state lives in the caller's cache, so
// concurrent searches with separate caches are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "regex/nfa.h"
#include "regex/regex.h"

namespace talvern::regex {

class BacktrackCache {
 private:
  friend class BoundedBacktracker;
  std::vector<std::uint64_t> visited_;
  std::vector<std::pair<StateId, std::size_t>> stack_;
};

class BoundedBacktracker {
 public:
  explicit BoundedBacktracker(const Nfa& nfa) : nfa_(nfa) {}

  // The longest stretch (haystack length minus start) a search accepts.
  std::size_t max_haystack() const;

  // The PikeVM's answer for a search from `start` (same leftmost-first
  // span; with `earliest`, any match). `haystack.size() - start` must not
  // exceed max_haystack().
  std::optional<Span> search(std::string_view haystack, std::size_t start, bool earliest,
                             BacktrackCache& cache) const;

 private:
  const Nfa& nfa_;
};

}  // namespace talvern::regex
