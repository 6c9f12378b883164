// Lookups over the generated Unicode tables: property resolution with loose
// name matching, the Perl classes, simple case folding closures and full
// default lower-casing with the Final_Sigma context.
#include "unicode/unicode.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "unicode/unicode_tables.h"
#include "unicode/utf8.h"

namespace talvern::unicode {
namespace {

using tables::NameEntry;
using tables::PropKind;

std::span<const Range> list(std::int16_t id) {
  const auto& l = tables::kLists[id];
  return {tables::kRanges + l.offset, l.count};
}

bool contains(std::span<const Range> ranges, char32_t c) {
  // First range whose end is not below c.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), c,
                             [](const Range& r, char32_t v) { return r.last < v; });
  return it != ranges.end() && it->first <= c;
}

Ranges to_ranges(std::span<const Range> s) { return Ranges(s.begin(), s.end()); }

// Sorts and merges overlapping or adjacent ranges in place.
void canonicalise(Ranges& r) {
  std::sort(r.begin(), r.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  std::size_t w = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (w > 0 && r[i].first <= r[w - 1].last + 1) {
      r[w - 1].last = std::max(r[w - 1].last, r[i].last);
    } else {
      r[w++] = r[i];
    }
  }
  r.resize(w);
}

// Loose matching of property names and values: a leading "is" dropped,
// spaces, underscores and hyphens removed, ASCII lower-cased, every
// non-ASCII byte dropped; "is" + "c" stays "isc" (a property, ISO_Comment).
std::string loose(std::string_view raw) {
  std::string_view t = raw;
  bool stripped_is = false;
  if (t.size() >= 2 && (t[0] | 0x20) == 'i' && (t[1] | 0x20) == 's') {
    t.remove_prefix(2);
    stripped_is = true;
  }
  std::string out;
  out.reserve(t.size());
  for (char ch : t) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 || b == ' ' || b == '_' || b == '-') continue;
    out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : ch);
  }
  if (stripped_is && out == "c") out = "isc";
  return out;
}

const NameEntry* find_name(const NameEntry* table, std::size_t count, std::string_view key) {
  const NameEntry* end = table + count;
  auto it = std::lower_bound(table, end, key,
                             [](const NameEntry& e, std::string_view k) { return std::string_view(e.name) < k; });
  return it != end && std::string_view(it->name) == key ? it : nullptr;
}

Result<Ranges, PropertyError> list_or_missing(std::int16_t id) {
  if (id < 0) return make_err(PropertyError::ValueNotFound);
  return to_ranges(list(id));
}

Result<Ranges, PropertyError> age_up_to(std::int16_t ordinal) {
  if (ordinal < 0) return make_err(PropertyError::ValueNotFound);
  Ranges r;
  for (std::int16_t v = 0; v <= ordinal; ++v) {
    const auto l = list(tables::kAgeLists[v]);
    r.insert(r.end(), l.begin(), l.end());
  }
  canonicalise(r);
  return r;
}

Result<Ranges, PropertyError> by_value(PropKind kind, std::string_view value) {
  const std::string v = loose(value);
  const NameEntry* e = nullptr;
  switch (kind) {
    case PropKind::kGc:
      e = find_name(tables::kGcValues, tables::kGcValuesCount, v);
      if (!e) break;
      return list_or_missing(e->value);
    case PropKind::kSc:
    case PropKind::kScx:
      e = find_name(tables::kScriptValues, tables::kScriptValuesCount, v);
      if (!e) break;
      if (e->value < 0) return make_err(PropertyError::ValueNotFound);
      return list_or_missing(kind == PropKind::kSc ? tables::kScriptLists[e->value]
                                                   : tables::kScriptExtensionLists[e->value]);
    case PropKind::kAge:
      e = find_name(tables::kAgeValues, tables::kAgeValuesCount, v);
      if (!e) break;
      return age_up_to(e->value);
    case PropKind::kGcb:
      e = find_name(tables::kGcbValues, tables::kGcbValuesCount, v);
      if (!e) break;
      return list_or_missing(e->value);
    case PropKind::kWb:
      e = find_name(tables::kWbValues, tables::kWbValuesCount, v);
      if (!e) break;
      return list_or_missing(e->value);
    case PropKind::kSb:
      e = find_name(tables::kSbValues, tables::kSbValuesCount, v);
      if (!e) break;
      return list_or_missing(e->value);
    case PropKind::kBinary:
    case PropKind::kOther:
      break;
  }
  return make_err(PropertyError::ValueNotFound);
}

bool is_cased(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return contains(list(tables::kCasedList), c);
}

bool is_case_ignorable(char32_t c) { return contains(list(tables::kCaseIgnorableList), c); }

// Final_Sigma: a cased letter before (skipping case-ignorables) and none
// after. A character both cased and case-ignorable counts as cased.
bool final_sigma(std::string_view text, std::size_t at, std::size_t len) {
  bool cased_before = false;
  for (std::size_t i = at; i > 0;) {
    std::size_t j = i - 1;
    while (j > 0 && utf8::is_continuation(static_cast<unsigned char>(text[j]))) --j;
    char32_t c;
    if (utf8::decode(text, j, c) == 0) break;
    if (is_cased(c)) {
      cased_before = true;
      break;
    }
    if (!is_case_ignorable(c)) break;
    i = j;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + len; i < text.size();) {
    char32_t c;
    const std::size_t n = utf8::decode(text, i, c);
    if (n == 0) break;
    if (is_cased(c)) return false;
    if (!is_case_ignorable(c)) break;
    i += n;
  }
  return true;
}

void append_lower_cp(char32_t c, std::string& out) {
  const auto* send = tables::kSpecialLowers + tables::kSpecialLowerCount;
  auto sp = std::lower_bound(tables::kSpecialLowers, send, c,
                             [](const tables::SpecialLower& e, char32_t v) { return e.cp < v; });
  if (sp != send && sp->cp == c) {
    out.append(sp->utf8, sp->length);
    return;
  }
  if (c < tables::kLowerLimit) {
    c = static_cast<char32_t>(static_cast<std::int32_t>(c) + tables::kLowerStage2[tables::kLowerStage1[c >> 7]][c & 127]);
  }
  utf8::encode(c, out);
}

// Lower-cases ASCII bytes eight at a time: a byte gets 0x20 added when it
// lies in 'A'..'Z'. The bytes are all below 0x80, so the per-byte sums
// below never carry into the next byte.
void ascii_lower_in_place(char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + k, 8);
    const std::uint64_t ge_a = w + kOnes * (0x80 - 'A');
    const std::uint64_t gt_z = w + kOnes * (0x7F - 'Z');
    w |= ((ge_a & ~gt_z) & (kOnes * 0x80)) >> 2;
    std::memcpy(p + k, &w, 8);
  }
  for (; k < n; ++k) {
    if (static_cast<unsigned char>(p[k] - 'A') < 26u) p[k] = static_cast<char>(p[k] + 32);
  }
}

}  // namespace

Result<Ranges, PropertyError> resolve_property(std::string_view name) {
  const std::string n = loose(name);
  // sc, cf and lc name properties but mean general categories when bare.
  if (n != "sc" && n != "cf" && n != "lc") {
    if (const NameEntry* p = find_name(tables::kPropertyNames, tables::kPropertyNamesCount, n)) {
      if (p->kind == PropKind::kBinary) return to_ranges(list(p->value));
      return make_err(PropertyError::PropertyNotFound);
    }
  }
  if (const NameEntry* g = find_name(tables::kGcValues, tables::kGcValuesCount, n)) {
    if (g->value < 0) return make_err(PropertyError::ValueNotFound);
    return to_ranges(list(g->value));
  }
  if (const NameEntry* s = find_name(tables::kScriptValues, tables::kScriptValuesCount, n)) {
    if (s->value < 0 || tables::kScriptLists[s->value] < 0) return make_err(PropertyError::ValueNotFound);
    return to_ranges(list(tables::kScriptLists[s->value]));
  }
  return make_err(PropertyError::PropertyNotFound);
}

Result<Ranges, PropertyError> resolve_property_value(std::string_view name, std::string_view value) {
  const NameEntry* p = find_name(tables::kPropertyNames, tables::kPropertyNamesCount, loose(name));
  if (!p) return make_err(PropertyError::PropertyNotFound);
  return by_value(p->kind, value);
}

const Ranges& perl_digit() {
  static const Ranges r = to_ranges(list(tables::kDecimalNumberList));
  return r;
}

const Ranges& perl_space() {
  static const Ranges r = to_ranges(list(tables::kWhiteSpaceList));
  return r;
}

const Ranges& perl_word() {
  static const Ranges r = to_ranges(list(tables::kWordList));
  return r;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  return contains(list(tables::kWordList), c);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t simple_fold(char32_t c) {
  const auto* end = tables::kFolds + tables::kFoldCount;
  auto it = std::lower_bound(tables::kFolds, end, c,
                             [](const tables::FoldEntry& e, char32_t v) { return e.cp < v; });
  return it != end && it->cp == c ? it->fold : c;
}

void add_simple_case_fold_closure(Range r, std::vector<Range>& out) {
  out.push_back(r);
  if (r.first > r.last) return;
  const auto* end = tables::kFolds + tables::kFoldCount;
  auto it = std::lower_bound(tables::kFolds, end, r.first,
                             [](const tables::FoldEntry& e, char32_t v) { return e.cp < v; });
  // Every code point of r with a non-trivial orbit: add the members outside
  // r, once per orbit (from its lowest member inside r). Orbits are short
  // (at most four members) and linked by index, so a walk costs no search.
  for (; it != end && it->cp <= r.last; ++it) {
    char32_t members[8];
    std::size_t n = 0;
    bool seen = false;
    for (const auto* m = tables::kFolds + it->next; m != it && n < 8; m = tables::kFolds + m->next) {
      if (m->cp >= r.first && m->cp < it->cp) seen = true;
      members[n++] = m->cp;
    }
    if (seen) continue;
    for (std::size_t k = 0; k < n; ++k) {
      if (members[k] < r.first || members[k] > r.last) out.push_back({members[k], members[k]});
    }
  }
}

void append_lowercase(std::string_view text, std::string& out) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  out.reserve(out.size() + n);
  while (i < n) {
    // ASCII runs are copied whole and lower-cased in place: most keys and
    // values never leave this loop.
    std::size_t end = i;
    while (end + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + end, 8);
      if (w & 0x8080808080808080ULL) break;
      end += 8;
    }
    while (end < n && static_cast<unsigned char>(text[end]) < 0x80) ++end;
    if (end > i) {
      const std::size_t base = out.size();
      out.append(text.data() + i, end - i);
      ascii_lower_in_place(out.data() + base, end - i);
      i = end;
      if (i >= n) break;
    }
    char32_t c;
    const std::size_t len = utf8::decode(text, i, c);
    if (len == 0) {
      // Not valid UTF-8: keep the byte as it is.
      out.push_back(text[i]);
      ++i;
      continue;
    }
    if (c == 0x03A3) {
      utf8::encode(final_sigma(text, i, len) ? 0x03C2 : 0x03C3, out);
    } else {
      append_lower_cp(c, out);
    }
    i += len;
  }
}

std::string to_lowercase(std::string_view text) {
  std::string s;
  append_lowercase(text, s);
  return s;
}

}  // namespace talvern::unicode
