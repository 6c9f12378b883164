// The bounded backtracker.
//
// From each candidate start (character boundaries at or after the search
// start; only position 0 for a pattern anchored there), a depth-first walk
// follows the NFA with union alternatives in priority order, so the first
// match state reached is the leftmost-first match from that start. A pair
// (state, position) explored once and left without reaching a match cannot
// lead to one later either, from this start or any later one, so the
// visited set is kept across starts. The walk uses an explicit stack.
//
// The visited bits are laid out position by position, each position in
// whole words, and cleared only as the walk first reaches a position (it
// only ever moves forward), so a search that stops early pays only for the
// positions it saw.
#include "regex/backtrack.h"

#include <algorithm>

#include "regex/pikevm.h"
#include "unicode/utf8.h"

namespace talvern::regex {
namespace {

// 32 KiB of visited bits.
constexpr std::size_t kVisitedWords = 4096;

std::size_t words_per_position(const Nfa& nfa) { return (nfa.states.size() + 63) / 64; }

}  // namespace

std::size_t BoundedBacktracker::max_haystack() const {
  const std::size_t positions = kVisitedWords / words_per_position(nfa_);
  return positions == 0 ? 0 : positions - 1;
}

std::optional<Span> BoundedBacktracker::search(std::string_view h, std::size_t start, bool earliest,
                                               BacktrackCache& c) const {
  const std::size_t n = h.size();
  if (start > n) return std::nullopt;
  const std::size_t wpp = words_per_position(nfa_);
  if (c.visited_.size() < (n - start + 1) * wpp) c.visited_.resize((n - start + 1) * wpp);
  std::size_t clean = 0;  // positions start .. start+clean-1 are cleared
  auto& stack = c.stack_;
  const auto* p = reinterpret_cast<const unsigned char*>(h.data());
  (void)earliest;  // the first match found is the answer either way

  for (std::size_t s = start; s <= n; ++s) {
    if (nfa_.anchored_start && s > 0) break;
    if (s < n && utf8::is_continuation(p[s])) continue;
    if (nfa_.use_first_bytes && !nfa_.anchored_start) {
      while (s < n && !nfa_.first_bytes[p[s]]) ++s;
      if (s >= n) break;  // no empty match possible
      if (utf8::is_continuation(p[s])) continue;
    }
    stack.clear();
    stack.emplace_back(nfa_.start, s);
    while (!stack.empty()) {
      auto [id, at] = stack.back();
      stack.pop_back();
      for (;;) {
        const std::size_t rel = at - start;
        if (rel >= clean) {
          std::fill(c.visited_.begin() + static_cast<std::ptrdiff_t>(clean * wpp),
                    c.visited_.begin() + static_cast<std::ptrdiff_t>((rel + 1) * wpp), 0);
          clean = rel + 1;
        }
        std::uint64_t& word = c.visited_[rel * wpp + id / 64];
        const std::uint64_t mask = std::uint64_t{1} << (id % 64);
        if (word & mask) break;
        word |= mask;
        const State& st = nfa_.states[id];
        bool next = false;
        switch (st.kind) {
          case StateKind::Match:
            stack.clear();
            return Span{s, at};
          case StateKind::ByteRange:
            if (at < n && p[at] >= st.lo && p[at] <= st.hi) id = st.next, ++at, next = true;
            break;
          case StateKind::Sparse:
            if (at < n) {
              const unsigned b = p[at];
              for (std::uint32_t k = 0; k < st.count; ++k) {
                const Transition& t = nfa_.transitions[st.first + k];
                if (b < t.lo) break;
                if (b <= t.hi) {
                  id = t.next, ++at, next = true;
                  break;
                }
              }
            }
            break;
          case StateKind::Union:
            if (st.count == 0) break;
            for (std::uint32_t k = st.count; k-- > 1;) stack.emplace_back(nfa_.alternates[st.first + k], at);
            id = nfa_.alternates[st.first], next = true;
            break;
          case StateKind::Look:
            if (look_matches(st.look, h, at)) id = st.next, next = true;
            break;
          case StateKind::Empty:
            id = st.next, next = true;
            break;
          case StateKind::Fail:
            break;
        }
        if (!next) break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace talvern::regex
