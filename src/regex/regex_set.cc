// Building the byte conditions of a RegexSet from each pattern's HIR, the
// counting pass, and applying the patterns in order.
//
// A condition is a list of atoms "at least k bytes of the match lie in byte
// set S", each of which every match must satisfy:
//   - a literal needs each of its bytes as often as it holds it;
//   - a class needs one byte of the bytes its characters can start with
//     (every non-ASCII character has a byte of 0x80 or more; which one is
//     not worked out, all of them are taken);
//   - a repetition at least m times needs m times what its body needs;
//   - a concatenation needs what each part needs, and parts with the same
//     byte set add up, since their matches do not overlap;
//   - an alternation needs, of the union of one set from each branch, the
//     smallest of their counts; a branch that needs nothing makes the
//     whole need nothing;
//   - an assertion or the empty expression needs nothing.
// Of these the set keeps, per pattern, the few atoms with the fewest and
// rarest bytes, as long as the bytes fit the counters; bytes that belong to
// the same atoms share a counter.
#include "regex/regex_set.h"

#include <algorithm>
#include <bitset>
#include <map>

#include "regex/hir.h"
#include "regex/parser.h"
#include "regex/translate.h"

namespace talvern::regex {
namespace {

using ByteSet = std::bitset<256>;

struct RawAtom {
  ByteSet bytes;
  std::uint64_t count;
};
using RawAtoms = std::vector<RawAtom>;

constexpr std::uint64_t kCountCap = std::uint64_t{1} << 32;
constexpr std::size_t kAtomsPerPattern = 4;
constexpr std::size_t kMaxAtomBytes = 16;

// How often a byte turns up in log text, roughly: an atom of rare bytes
// rules out more texts.
unsigned commonness(unsigned b) {
  if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == ' ') return 4;
  if ((b >= 'A' && b <= 'Z') || b == '.' || b == '-' || b == '_' || b == '/' || b == ':') return 2;
  return 1;
}

unsigned weight(const ByteSet& bytes) {
  unsigned w = 0;
  for (unsigned b = 0; b < 256; ++b) w += bytes.test(b) ? commonness(b) : 0;
  return w;
}

std::uint64_t capped(std::uint64_t v) { return v < kCountCap ? v : kCountCap; }

// Adds `a` to `atoms`, merging it with an atom of the same byte set.
void add_atom(RawAtoms& atoms, const RawAtom& a) {
  for (RawAtom& b : atoms) {
    if (b.bytes == a.bytes) {
      b.count = capped(b.count + a.count);
      return;
    }
  }
  atoms.push_back(a);
}

// Bounded recursion: the HIR's depth is limited by the parser.
RawAtoms needed(const Hir& h) {
  switch (h.kind) {
    case HirKind::Empty:
    case HirKind::Look:
      return {};
    case HirKind::Literal: {
      RawAtoms atoms;
      for (unsigned char b : h.bytes) {
        RawAtom a{ByteSet().set(b), 1};
        add_atom(atoms, a);
      }
      return atoms;
    }
    case HirKind::Class: {
      if (h.ranges.empty()) return {};
      ByteSet bytes;
      for (const auto& r : h.ranges) {
        for (std::uint32_t c = r.first; c <= r.last && c < 0x80; ++c) bytes.set(c);
        if (r.last >= 0x80) {
          for (unsigned b = 0x80; b < 0x100; ++b) bytes.set(b);
        }
      }
      return {RawAtom{bytes, 1}};
    }
    case HirKind::Repeat: {
      if (h.min == 0) return {};
      RawAtoms atoms = needed(h.subs[0]);
      for (RawAtom& a : atoms) a.count = capped(a.count * h.min);
      return atoms;
    }
    case HirKind::Concat: {
      RawAtoms atoms;
      for (const Hir& s : h.subs) {
        for (const RawAtom& a : needed(s)) add_atom(atoms, a);
      }
      return atoms;
    }
    case HirKind::Alternation: {
      if (h.subs.empty()) return {};
      RawAtom joined{ByteSet(), kCountCap};
      for (const Hir& s : h.subs) {
        RawAtoms branch = needed(s);
        if (branch.empty()) return {};
        const auto best = std::min_element(branch.begin(), branch.end(), [](const RawAtom& a, const RawAtom& b) {
          return a.bytes.count() < b.bytes.count();
        });
        joined.bytes |= best->bytes;
        joined.count = std::min(joined.count, best->count);
      }
      return {joined};
    }
  }
  return {};
}

// A run: every match holds `length` consecutive bytes from `bytes`.
struct RawRun {
  ByteSet bytes;
  std::uint64_t length = 0;  // 0: none known
};

// Runs only pay for their scan when their bytes are few (a card number's
// digits, a keyword's letters) and they are long enough that a count of
// the same bytes could be met by scattered ones.
constexpr std::size_t kMaxRunBytes = 16;
constexpr std::uint64_t kMinRun = 4;

bool better_run(const RawRun& a, const RawRun& b) {
  const bool a_ok = a.length >= kMinRun && a.bytes.count() <= kMaxRunBytes;
  const bool b_ok = b.length >= kMinRun && b.bytes.count() <= kMaxRunBytes;
  if (a_ok != b_ok) return a_ok;
  return a.length > b.length;
}

// What a part of a pattern tells about runs: `whole`, when every match of
// the part is made only of bytes of whole.bytes and is at least
// whole.length bytes long (a part such a run can be joined to its
// neighbours' through); `best`, the best run inside every match.
struct RunInfo {
  bool pure = false;
  RawRun whole;
  RawRun best;
};

bool ascii_class(const Hir& h) {
  if (h.ranges.empty()) return false;
  for (const auto& r : h.ranges) {
    if (r.last >= 0x80) return false;
  }
  return true;
}

// Bounded recursion: the HIR's depth is limited by the parser.
RunInfo runs(const Hir& h) {
  RunInfo info;
  switch (h.kind) {
    case HirKind::Empty:
    case HirKind::Look:
      info.pure = true;  // zero width: neighbours stay adjacent
      return info;
    case HirKind::Literal:
      info.pure = true;
      for (unsigned char b : h.bytes) info.whole.bytes.set(b);
      info.whole.length = h.bytes.size();
      info.best = info.whole;
      return info;
    case HirKind::Class:
      if (!ascii_class(h)) return info;
      info.pure = true;
      for (const auto& r : h.ranges) {
        for (std::uint32_t c = r.first; c <= r.last; ++c) info.whole.bytes.set(c);
      }
      info.whole.length = 1;
      info.best = info.whole;
      return info;
    case HirKind::Repeat: {
      const RunInfo sub = runs(h.subs[0]);
      if (h.min == 0) {
        // Any number of repetitions, none included: the bytes stay pure but
        // the part may be empty.
        info.pure = sub.pure;
        info.whole.bytes = sub.whole.bytes;
        return info;
      }
      info.best = sub.best;
      if (sub.pure) {
        info.pure = true;
        info.whole.bytes = sub.whole.bytes;
        info.whole.length = capped(sub.whole.length * h.min);
        if (better_run(info.whole, info.best)) info.best = info.whole;
      }
      return info;
    }
    case HirKind::Concat: {
      info.pure = true;
      RawRun chain;
      for (const Hir& s : h.subs) {
        const RunInfo sub = runs(s);
        if (better_run(sub.best, info.best)) info.best = sub.best;
        if (sub.pure) {
          chain.bytes |= sub.whole.bytes;
          chain.length = capped(chain.length + sub.whole.length);
        } else {
          info.pure = false;
          if (better_run(chain, info.best)) info.best = chain;
          chain = RawRun{};
        }
      }
      if (better_run(chain, info.best)) info.best = chain;
      if (info.pure) info.whole = chain;
      return info;
    }
    case HirKind::Alternation:
      return info;
  }
  return info;
}

}  // namespace

RegexSet RegexSet::build(std::span<const std::string> patterns) {
  // Which atoms each pattern keeps, within the budget of tracked bytes.
  std::vector<RawAtoms> kept(patterns.size());
  std::vector<RawRun> kept_runs(patterns.size());
  ByteSet tracked;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    RawAtoms atoms;
    if (auto ast = parse(patterns[p])) {
      if (auto hir = translate(ast.value())) {
        atoms = needed(hir.value());
        const RawRun run = runs(hir.value()).best;
        if (run.length >= kMinRun && run.bytes.count() <= kMaxRunBytes) kept_runs[p] = run;
      }
    }
    // The fewest and rarest bytes first: they rule out the most texts and
    // cost the least to sum. Of equal weights, the larger count. The lists
    // are short: a stable insertion sort needs no scratch buffer.
    const auto before = [](const RawAtom& a, const RawAtom& b) {
      const unsigned x = weight(a.bytes), y = weight(b.bytes);
      return x != y ? x < y : a.count > b.count;
    };
    for (std::size_t i = 1; i < atoms.size(); ++i) {
      for (std::size_t j = i; j > 0 && before(atoms[j], atoms[j - 1]); --j) std::swap(atoms[j], atoms[j - 1]);
    }
    for (const RawAtom& a : atoms) {
      if (kept[p].size() == kAtomsPerPattern) break;
      const std::size_t n = a.bytes.count();
      if (n == 0 || n > kMaxAtomBytes || (tracked | a.bytes).count() > kTrackedBytes) continue;
      tracked |= a.bytes;
      kept[p].push_back(a);
    }
  }

  // Bytes that belong to the same atoms share one counter, so an atom of
  // ten digits sums one counter, not ten.
  std::vector<const RawAtom*> all;
  for (const RawAtoms& atoms : kept) {
    for (const RawAtom& a : atoms) all.push_back(&a);
  }
  RegexSet set;
  std::map<std::vector<std::uint32_t>, std::uint8_t> counter_of;
  for (unsigned b = 0; b < 256; ++b) {
    if (!tracked.test(b)) continue;
    std::vector<std::uint32_t> member_of;
    for (std::uint32_t k = 0; k < all.size(); ++k) {
      if (all[k]->bytes.test(b)) member_of.push_back(k);
    }
    auto [it, fresh] = counter_of.emplace(std::move(member_of), 0);
    if (fresh) it->second = static_cast<std::uint8_t>(++set.tracked_);
    set.slot_of_[b] = it->second;
  }
  if (set.tracked_ <= kLaneCounters) {
    for (unsigned b = 0; b < 256; ++b) {
      if (const unsigned c = set.slot_of_[b]; c != 0) {
        set.lane_add_[b][(c - 1) / 8] = std::uint64_t{1} << (8 * ((c - 1) % 8));
      }
    }
  }
  std::size_t next_atom = 0;
  for (std::size_t p = 0; p < kept.size(); ++p) {
    const RawAtoms& atoms = kept[p];
    Condition condition{static_cast<std::uint32_t>(set.atoms_.size()), static_cast<std::uint32_t>(atoms.size())};
    if (kept_runs[p].length > 0 && atoms.size() > 0) {
      Run run;
      run.length = kept_runs[p].length;
      for (unsigned b = 0; b < 256; ++b) run.member[b] = kept_runs[p].bytes.test(b);
      condition.run = static_cast<std::uint32_t>(set.runs_.size() + 1);
      set.runs_.push_back(run);
    }
    set.conditions_.push_back(condition);
    for (const RawAtom& a : atoms) {
      Atom atom{static_cast<std::uint32_t>(set.slots_.size()), 0, a.count, {0, 0}};
      for (const auto& [members, counter] : counter_of) {
        if (std::binary_search(members.begin(), members.end(), static_cast<std::uint32_t>(next_atom))) {
          set.slots_.push_back(counter);
          ++atom.size;
          if (set.tracked_ <= kLaneCounters) {
            atom.lanes[(counter - 1) / 8] |= std::uint64_t{0xFF} << (8 * ((counter - 1) % 8));
          }
        }
      }
      set.atoms_.push_back(atom);
      ++next_atom;
    }
  }
  if (set.tracked_ <= 8 && !set.conditions_.empty() && set.conditions_.size() <= 64) {
    bool quick = true;
    std::uint64_t threshold[8] = {128, 128, 128, 128, 128, 128, 128, 128};
    std::vector<std::uint8_t> pattern_lanes;  // per pattern: bit c for lane c
    for (const Condition& c : set.conditions_) {
      quick = quick && c.size > 0;
      std::uint8_t lanes = 0;
      for (std::uint32_t k = c.first; quick && k < c.first + c.size; ++k) {
        const Atom& a = set.atoms_[k];
        quick = a.size == 1;
        if (!quick) break;
        const unsigned lane = set.slots_[a.first] - 1u;
        threshold[lane] = std::min(threshold[lane], a.count);
        lanes = static_cast<std::uint8_t>(lanes | (1u << lane));
      }
      pattern_lanes.push_back(lanes);
    }
    if (quick) {
      set.quick_ = true;
      for (unsigned lane = 0; lane < 8; ++lane) set.quick_thresholds_ |= threshold[lane] << (8 * lane);
      for (unsigned b = 0; b < 256; ++b) set.quick_add_[b] = set.lane_add_[b][0];
      for (unsigned fail = 0; fail < 256; ++fail) {
        std::uint64_t tops = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
          if (fail & (1u << lane)) tops |= std::uint64_t{0x80} << (8 * lane);
        }
        const auto gathered = static_cast<unsigned>(((tops >> 7) * kGather) >> 56);
        std::uint64_t ruled_out = 0;
        for (std::size_t p = 0; p < pattern_lanes.size(); ++p) {
          if ((pattern_lanes[p] & fail) != 0) ruled_out |= std::uint64_t{1} << p;
        }
        set.quick_ruled_out_[gathered] = ruled_out;
      }
    }
  }
  if (set.tracked_ <= kLaneCounters) {
    // Every pattern's first (rarest) atom, then every second one, and so
    // on: most texts are ruled out for every pattern by the first round.
    const std::size_t patterns = std::min<std::size_t>(set.conditions_.size(), 64);
    for (std::size_t p = 0; p < patterns; ++p) set.all_patterns_ |= std::uint64_t{1} << p;
    for (std::uint32_t round = 0; round < kAtomsPerPattern; ++round) {
      for (std::size_t p = 0; p < patterns; ++p) {
        const Condition& c = set.conditions_[p];
        if (round >= c.size) continue;
        const Atom& a = set.atoms_[c.first + round];
        set.lane_atoms_.push_back(LaneAtom{{a.lanes[0], a.lanes[1]}, a.count, std::uint64_t{1} << p});
      }
    }
  }
  return set;
}

namespace {

// The sum of the eight bytes of a word whose bytes sum to less than 256.
std::uint64_t byte_sum(std::uint64_t w) { return (w * 0x0101010101010101ULL) >> 56; }

}  // namespace

void RegexSet::count(std::string_view text, Tally& tally) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (quick_ && n <= kMaxQuickText) {
    // The lanes are the exact counts; which patterns they rule out is
    // judged on each lane's smallest threshold, as rules_out_all does.
    const std::uint64_t lanes = quick_lanes(text);
    tally.in_lanes = true;
    tally.words[0] = lanes;
    tally.words[1] = 0;
    tally.ruled_out = quick_ruled_out_[short_lanes(lanes)];
    return;
  }
  tally.in_lanes = tracked_ <= kLaneCounters && n <= kMaxLaneText;
  if (tally.in_lanes) {
    std::uint64_t low = 0, high = 0;
    if (tracked_ <= 8) {
      // Two sums, so that the adds of neighbouring bytes do not wait on
      // each other.
      for (; i + 4 <= n; i += 4) {
        low += lane_add_[p[i]][0] + lane_add_[p[i + 1]][0];
        high += lane_add_[p[i + 2]][0] + lane_add_[p[i + 3]][0];
      }
      for (; i < n; ++i) low += lane_add_[p[i]][0];
      low += high;
      high = 0;
    } else {
      for (; i < n; ++i) {
        low += lane_add_[p[i]][0];
        high += lane_add_[p[i]][1];
      }
    }
    tally.words[0] = low;
    tally.words[1] = high;
    // A pattern without a condition is never ruled out, so the loop only
    // stops early when every pattern has one.
    std::uint64_t ruled_out = 0;
    for (const LaneAtom& a : lane_atoms_) {
      if ((ruled_out & a.pattern_bit) != 0) continue;
      const std::uint64_t sum = byte_sum(low & a.lanes[0]) + byte_sum(high & a.lanes[1]);
      if (sum < a.count) {
        ruled_out |= a.pattern_bit;
        if (ruled_out == all_patterns_) break;
      }
    }
    tally.ruled_out = ruled_out;
    return;
  }
  // Only the counters in use: the tracked bytes', then the spares.
  Counts& counts = tally.counts;
  const std::size_t spare = 1 + tracked_;
  std::fill(counts, counts + spare + kSpare, 0u);
  // Untracked bytes go to the spare counter of their lane.
  for (; i + kSpare <= n; i += kSpare) {
    for (std::size_t k = 0; k < kSpare; ++k) {
      const unsigned s = slot_of_[p[i + k]];
      ++counts[s != 0 ? s : spare + k];
    }
  }
  for (; i < n; ++i) {
    const unsigned s = slot_of_[p[i]];
    ++counts[s != 0 ? s : spare];
  }
}

bool RegexSet::holds(const Condition& c, const Tally& tally) const {
  for (std::uint32_t k = c.first; k < c.first + c.size; ++k) {
    const Atom& a = atoms_[k];
    std::uint64_t sum = 0;
    if (tally.in_lanes) {
      sum = byte_sum(tally.words[0] & a.lanes[0]) + byte_sum(tally.words[1] & a.lanes[1]);
    } else {
      for (std::uint32_t j = a.first; j < a.first + a.size; ++j) sum += tally.counts[slots_[j]];
    }
    if (sum < a.count) return false;
  }
  return true;
}

bool RegexSet::holds_run(const Condition& c, std::string_view text) const {
  if (c.run == 0) return true;
  const Run& run = runs_[c.run - 1];
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (run.length > n) return false;
  const auto k = static_cast<std::size_t>(run.length);
  // A run of k members that starts after position `after` covers exactly
  // one of after + k, after + 2k, ...: only those bytes are looked at
  // until one is a member, and then the run around it is measured.
  std::size_t j = k - 1;  // `after` is -1 at first
  while (j < n) {
    if (!run.member[p[j]]) {
      j += k;
      continue;
    }
    std::size_t lo = j;
    while (lo > 0 && run.member[p[lo - 1]]) --lo;
    std::size_t hi = j + 1;
    while (hi < n && run.member[p[hi]]) ++hi;
    if (hi - lo >= k) return true;
    j = hi + k;  // hi is no member: it is the new `after`
  }
  return false;
}

bool RegexSet::may_match(std::size_t index, std::string_view text) const {
  if (index >= conditions_.size()) return true;
  Tally tally;
  count(text, tally);
  return holds(conditions_[index], tally) && (text.size() > kMaxCountedText || holds_run(conditions_[index], text));
}

RegexSet::Buffers& RegexSet::thread_buffers() {
  thread_local Buffers buffers;
  return buffers;
}

bool RegexSet::replace_all_in_order(std::span<const Regex> patterns, std::string_view text,
                                    std::string_view replacement, std::string& out) const {
  const bool known = patterns.size() == conditions_.size();
  bool counted = known && text.size() <= kMaxCountedText;
  Tally tally;
  if (counted) {
    count(text, tally);
    if (tally.in_lanes && tally.ruled_out == all_patterns_ && patterns.size() <= 64) return false;
  }
  // The texts between patterns, kept per thread so that their storage is
  // reused (nothing here can start another search on this thread). Found
  // only once a pattern is searched: a text the count rules out for every
  // pattern costs the count alone.
  Buffers* buffers = nullptr;
  // The latest result and the buffer the next one is written to, swapped
  // as pointers.
  std::string* current = nullptr;
  std::string* next = nullptr;
  std::string_view view = text;
  bool changed = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (counted) {
      if (tally.in_lanes ? i < 64 && (tally.ruled_out >> i & 1) != 0 : !holds(conditions_[i], tally)) continue;
      // The bytes are there; are enough of them next to each other?
      if (!holds_run(conditions_[i], view)) continue;
    }
    if (buffers == nullptr) {
      buffers = &thread_buffers();
      current = &buffers->current;
      next = &buffers->next;
    }
    if (!patterns[i].replace_all(view, replacement, *next)) continue;
    std::swap(current, next);
    view = *current;
    changed = true;
    // The replacement brings bytes of its own: later patterns are judged
    // on the text they will search.
    if (i + 1 < patterns.size()) {
      counted = known && view.size() <= kMaxCountedText;
      if (counted) count(view, tally);
    }
  }
  if (!changed) return false;
  // A short result is copied (cheaper than swapping the strings' storage);
  // a long one changes hands.
  constexpr std::size_t kCopyBytes = 256;
  if (current->size() <= kCopyBytes) {
    out.assign(*current);
  } else {
    out.swap(*current);
  }
  // A huge text does not leave its copies resident.
  constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
  for (std::string* s : {&buffers->current, &buffers->next}) {
    if (s->capacity() > kKeepBytes) std::string().swap(*s);
  }
  return true;
}

}  // namespace talvern::regex
