// The compiled form: a byte-based Thompson NFA. States refer to each other
// by index; transitions and union alternatives live in shared pools so a
// state is a small fixed-size record. Immutable after compilation, so any
// number of searches may read it at once.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "regex/hir.h"

namespace talvern::regex {

using StateId = std::uint32_t;

enum class StateKind : std::uint8_t {
  ByteRange,  // one byte in lo..hi, then `next`
  Sparse,     // one byte in one of transitions[first, first+count)
  Union,      // epsilon to alternates[first, first+count), in priority order
  Look,       // epsilon to `next` when assertion `look` holds
  Empty,      // epsilon to `next`
  Fail,       // no way out
  Match,
};

struct Transition {
  std::uint8_t lo;
  std::uint8_t hi;
  StateId next;
};

struct State {
  StateKind kind = StateKind::Fail;
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  LookKind look = LookKind::Start;
  StateId next = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct Nfa {
  std::vector<State> states;
  std::vector<Transition> transitions;
  std::vector<StateId> alternates;
  StateId start = 0;
  bool has_look = false;     // any assertion at all
  bool anchored_start = false;  // every match starts at position 0
  std::string prefix;  // bytes every match begins with (may be empty)
  // When no match can be empty: the bytes a match can begin with. Lets a
  // search skip ahead while no thread is alive.
  bool use_first_bytes = false;
  std::array<bool, 256> first_bytes{};

  std::size_t memory_usage() const {
    return states.size() * sizeof(State) + transitions.size() * sizeof(Transition) +
           alternates.size() * sizeof(StateId);
  }
};

}  // namespace talvern::regex
