// Unicode services over generated UCD 16.0.0 tables: property classes for the
// pattern engine, the Perl classes, simple case folding, full default
// lower-casing and White_Space. Tables are static and read-only, so every
// function here is thread-safe; only the returned vectors allocate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvern::unicode {

// An inclusive range of code points.
struct Range {
  char32_t first;
  char32_t last;
  friend bool operator==(const Range&, const Range&) = default;
};
// Sorted, non-overlapping, non-adjacent ranges. Sets returned by this module
// hold scalar values only: they never contain the surrogates U+D800-U+DFFF
// (so Any is U+0000-U+D7FF and U+E000-U+10FFFF).
using Ranges = std::vector<Range>;

enum class PropertyError { PropertyNotFound, ValueNotFound };

// Resolves the text of a `\pX` or `\p{...}` class with the pattern dialect's
// rules: loose matching of names and values, bare names tried as binary
// property, general category (with Any, ASCII, Assigned) and then script;
// `name=value` / `name:value` for the by-value properties (gc, sc, scx, age,
// gcb, wb, sb). `value` is null for a bare name. Negation (`\P`, `!=`) is the
// caller's business.
Result<Ranges, PropertyError> resolve_property(std::string_view name);
Result<Ranges, PropertyError> resolve_property_value(std::string_view name,
                                                     std::string_view value);

// The Unicode-aware Perl classes: \d = Nd, \s = White_Space,
// \w = Alphabetic + M + Nd + Pc + Join_Control.
const Ranges& perl_digit();
const Ranges& perl_space();
const Ranges& perl_word();

// The word-character test behind \b (same set as \w).
bool is_word_char(char32_t c);
bool is_white_space(char32_t c);

// Appends to `out` every code point that simple case folding makes
// equivalent to a code point of `r` (r itself included); the result is
// neither sorted nor merged.
void add_simple_case_fold_closure(Range r, std::vector<Range>& out);

// The simple case folding of one code point (CaseFolding statuses C and S);
// code points without a folding map to themselves. Two code points are
// case-insensitively equal exactly when their folds are equal.
char32_t simple_fold(char32_t c);

// Full default lower-casing of valid UTF-8: simple mappings, the
// unconditional SpecialCasing mappings and the Final_Sigma context.
void append_lowercase(std::string_view text, std::string& out);
std::string to_lowercase(std::string_view text);

}  // namespace talvern::unicode
