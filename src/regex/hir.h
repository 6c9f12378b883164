// The high-level intermediate form: what a pattern means, with the syntax
// gone. Flags are applied, classes are sorted code-point ranges (empty
// means "never matches"), repetitions of empty-only expressions are
// clamped, greed is resolved. Depth is bounded by the parser's nest limit,
// so the recursive passes over it are bounded too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unicode/unicode.h"

namespace talvern::regex {

enum class LookKind : std::uint8_t {
  Start,            // \A, ^
  End,              // \z, $
  StartLf,          // (?m)^
  EndLf,            // (?m)$
  StartCrlf,        // (?mR)^
  EndCrlf,          // (?mR)$
  WordAscii,        // (?-u)\b
  NotWordAscii,     // (?-u)\B
  WordStartAscii,
  WordEndAscii,
  WordStartHalfAscii,
  WordEndHalfAscii,
  WordUnicode,      // \b
  NotWordUnicode,   // \B
  WordStartUnicode,
  WordEndUnicode,
  WordStartHalfUnicode,
  WordEndHalfUnicode,
};

enum class HirKind : std::uint8_t { Empty, Literal, Class, Look, Repeat, Concat, Alternation };

struct Hir {
  HirKind kind = HirKind::Empty;
  std::string bytes;         // Literal: UTF-8 text matched verbatim
  unicode::Ranges ranges;    // Class: scalar values, sorted and merged
  LookKind look = LookKind::Start;
  std::uint32_t min = 0;     // Repeat
  std::uint32_t max = 0;
  bool unbounded = false;
  bool greedy = true;
  std::vector<Hir> subs;     // Repeat: one; Concat, Alternation: in order
};

}  // namespace talvern::regex
