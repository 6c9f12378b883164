// HIR to Thompson NFA. Fails with a SizeLimit error as soon as the NFA under
// construction grows past the cap (10 MiB by default), so huge counted
// repetitions are refused after at most that much work. Pure functions.
#pragma once

#include <cstddef>

#include "common/result.h"
#include "regex/hir.h"
#include "regex/nfa.h"
#include "regex/regex.h"

namespace talvern::regex {

inline constexpr std::size_t kNfaSizeLimit = 10 * 1024 * 1024;

Result<Nfa, Error> compile_nfa(const Hir& hir, std::size_t size_limit = kNfaSizeLimit);

// The NFA of the same pattern read backwards: it accepts the reversal of
// every byte string the forward NFA accepts, with assertions kept as they
// are (a backward engine evaluates them with before and after swapped).
// Only `states`, `transitions`, `alternates`, `start` and `has_look` are
// filled in; none of the forward search hints are.
Result<Nfa, Error> compile_nfa_reverse(const Hir& hir, std::size_t size_limit = kNfaSizeLimit);

}  // namespace talvern::regex
