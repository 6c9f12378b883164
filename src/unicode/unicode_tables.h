// Layout of the generated Unicode tables (unicode_tables.cc, written by
// tools/gen-unicode-tables.js). Internal to the unicode layer: everything
// here is constant data, sorted as each comment says, so readers need no
// locks and nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unicode/unicode.h"

namespace talvern::unicode::tables {

// A slice of kRanges: sorted, non-overlapping, non-adjacent ranges without
// surrogates.
struct RangeList {
  std::uint32_t offset;
  std::uint32_t count;
};

enum class PropKind : std::uint8_t { kBinary, kGc, kSc, kScx, kAge, kGcb, kWb, kSb, kOther };

// Name tables are sorted by `name` (byte order). Names are lower-case ASCII
// without spaces, underscores or hyphens. `value` is a range-list index, or
// -1 for a name that is recognised but has no data; in kScriptValues it is a
// script id, in kAgeValues a version ordinal.
struct NameEntry {
  const char* name;
  PropKind kind;
  std::int16_t value;
};

// One member of a simple case folding orbit (the code points that fold to
// the same): `next` is the index in kFolds of the following member
// (cyclically), `fold` the orbit's folded form. Sorted by `cp`.
struct FoldEntry {
  char32_t cp;
  std::uint32_t next;
  char32_t fold;
};

// Unconditional multi-character (or differing) lower-case mappings, as UTF-8.
struct SpecialLower {
  char32_t cp;
  const char* utf8;
  std::uint8_t length;
};

extern const Range kRanges[];
extern const RangeList kLists[];
extern const std::size_t kListCount;

extern const NameEntry kPropertyNames[];
extern const std::size_t kPropertyNamesCount;
extern const NameEntry kGcValues[];
extern const std::size_t kGcValuesCount;
extern const NameEntry kScriptValues[];
extern const std::size_t kScriptValuesCount;
extern const NameEntry kAgeValues[];
extern const std::size_t kAgeValuesCount;
extern const NameEntry kGcbValues[];
extern const std::size_t kGcbValuesCount;
extern const NameEntry kWbValues[];
extern const std::size_t kWbValuesCount;
extern const NameEntry kSbValues[];
extern const std::size_t kSbValuesCount;

// Indexed by script id; -1 where a script has no data.
extern const std::int16_t kScriptLists[];
extern const std::int16_t kScriptExtensionLists[];
extern const std::size_t kScriptCount;
// Indexed by version ordinal: the code points first assigned in that version.
extern const std::int16_t kAgeLists[];
extern const std::size_t kAgeCount;

extern const std::int16_t kDecimalNumberList;
extern const std::int16_t kWhiteSpaceList;
extern const std::int16_t kWordList;
extern const std::int16_t kCasedList;
extern const std::int16_t kCaseIgnorableList;

extern const FoldEntry kFolds[];
extern const std::size_t kFoldCount;
// Simple lower-case mapping of c below kLowerLimit:
// c + kLowerStage2[kLowerStage1[c >> 7]][c & 127]; code points from
// kLowerLimit on map to themselves.
extern const std::uint32_t kLowerLimit;
extern const std::uint8_t kLowerStage1[];
extern const std::int32_t kLowerStage2[][128];
extern const SpecialLower kSpecialLowers[];
extern const std::size_t kSpecialLowerCount;

}  // namespace talvern::unicode::tables
