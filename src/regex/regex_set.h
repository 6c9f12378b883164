// A set of patterns searched together, for callers that apply a list of
// patterns in turn to the same text (the redact patterns). From each
// pattern's meaning the set derives a necessary condition on the bytes of
// any text it can match: "at least k bytes from this small byte set" (the
// '@' of an address, sixteen digits of a card number, the letters of a
// literal). One pass over a short text counts those bytes for every
// pattern at once, and a pattern whose condition fails is not searched at
// all; so a short text that no pattern can match costs that one pass.
//
// Where the bytes suffice but a pattern needs many of them side by side
// (sixteen digits, a keyword's letters), a short text is also asked for
// such a run before the pattern is searched. And when every condition
// fits one word of counters, rules_out_all answers for a short text
// inline, so that the common text that no pattern can match costs no call.
//
// The condition only ever rules a pattern out when it cannot match, so the
// matches, and the result of applying the patterns in order, are exactly
// those of running every pattern. Immutable once built; any number of
// threads may use it at once; a pass keeps its counts on the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex.h"

namespace talvern::regex {

class RegexSet {
 public:
  // Bytes the set can count at once, over all its patterns.
  static constexpr std::size_t kTrackedBytes = 48;
  // Longer texts go to the patterns directly. Counting costs about a
  // nanosecond a byte, while a pattern that cannot match a long text is
  // ruled out at memory speed by its own literal search; what the count
  // saves is each search's fixed cost, which only short texts feel.
  static constexpr std::size_t kMaxCountedText = 128;

  RegexSet() = default;  // no patterns

  // One condition per pattern text, in order, each text as Regex::compile
  // takes it. A text that does not compile, or whose matches need no
  // particular bytes (one that can match the empty text), gets none and is
  // always searched.
  static RegexSet build(std::span<const std::string> patterns);

  std::size_t size() const { return conditions_.size(); }

  // The set's answer for one pattern: false only when pattern `index`
  // cannot match anywhere in `text`.
  bool may_match(std::size_t index, std::string_view text) const;

  // True only when no pattern of the set can match `text`, for a caller
  // holding `pattern_count` compiled patterns (the set's own count, or the
  // answer is false); false also when this quick test cannot tell, which
  // replace_all_in_order then settles. Inline, for the many short texts
  // that no pattern can match: one table load and add per byte, then a few
  // word operations per pattern.
  [[gnu::always_inline]] bool rules_out_all(std::size_t pattern_count, std::string_view text) const {
    if (!quick_ || text.size() > kMaxQuickText || pattern_count != conditions_.size()) return false;
    return quick_ruled_out_[short_lanes(quick_lanes(text))] == all_patterns_;
  }

  // Applies `patterns` in order, each replacing every match (as
  // Regex::replace_all) in the result of the one before, skipping the
  // patterns that the count of the current text rules out. `patterns` must
  // be the compiled forms of the texts the set was built from; with another
  // count of patterns every one is searched. Returns false and leaves `out`
  // untouched when no pattern matched; otherwise `out` receives the result.
  // `out` must not alias `text`.
  bool replace_all_in_order(std::span<const Regex> patterns, std::string_view text,
                            std::string_view replacement, std::string& out) const;

 private:
  // At least `count` bytes of the text are among the tracked bytes counted
  // by the counters slots_[first, first + size).
  struct Atom {
    std::uint32_t first;
    std::uint32_t size;
    std::uint64_t count;
    std::uint64_t lanes[2];  // the same counters as lanes of a Tally's words
  };
  // Atoms [first, first + size) must all hold; none: always searched.
  // A condition may also ask for a run: `length` consecutive bytes that
  // are all members (runs_[run - 1]; run 0: none). Checked only on the
  // texts the count does not rule out, and only on counted (short) ones.
  struct Condition {
    std::uint32_t first;
    std::uint32_t size;
    std::uint32_t run = 0;
  };
  struct Run {
    std::uint64_t length = 0;
    bool member[256] = {};
  };
  std::vector<Run> runs_;
  bool holds_run(const Condition& c, std::string_view text) const;
  // The tracked bytes' counters (from index 1), then spare counters for the
  // bytes no condition names (spread over several, so a run of them does
  // not chain increments on one counter).
  static constexpr std::size_t kSpare = 8;
  using Counts = std::uint32_t[1 + kTrackedBytes + kSpare];
  // With at most kLaneCounters counters, a text under 256 bytes is counted
  // in the 8-bit lanes of two words, one table load and add per byte and
  // word: lane_add_[b] adds one to the lane of b's counter (counter c in
  // word (c - 1) / 8, lane (c - 1) % 8). No lane, nor any sum of lanes,
  // can reach 256, so an atom's sum is the byte sum of its lanes.
  // Otherwise the counters are counted one by one.
  static constexpr std::size_t kLaneCounters = 16;
  static constexpr std::size_t kMaxLaneText = 255;
  struct Tally {
    bool in_lanes;
    std::uint64_t words[2];
    // In lanes: bit i set when pattern i (below 64) cannot match.
    std::uint64_t ruled_out;
    Counts counts;
  };
  // Every atom of the first 64 patterns, for judging them all in one loop
  // over a Tally in lanes.
  struct LaneAtom {
    std::uint64_t lanes[2];
    std::uint64_t count;
    std::uint64_t pattern_bit;
  };
  std::vector<LaneAtom> lane_atoms_;

  // The quick test of rules_out_all, for a set of at most 64 patterns
  // whose counters fit one word's lanes and whose every atom counts one
  // counter: each lane's threshold (the smallest count an atom asks of it,
  // capped at 128), and for each set of lanes that fall short (gathered
  // into a byte), the patterns that leaves with an atom that fails (bit i
  // for pattern i). Without a quick test (a pattern with no condition, an
  // atom over several counters, more than eight counters), rules_out_all
  // says false. A Tally of a short text is made the same way.
  static constexpr std::size_t kMaxQuickText = 127;
  static constexpr std::uint64_t kLaneTops = 0x8080808080808080ULL;
  // Moves bit 8k (k < 8) to bit 56 + k; no two of those products overlap.
  static constexpr std::uint64_t kGather = 0x0102040810204080ULL;
  bool quick_ = false;
  std::uint64_t quick_thresholds_ = 0;
  std::uint64_t quick_ruled_out_[256] = {};
  std::uint64_t quick_add_[256] = {};

  // The quick count of a text of at most kMaxQuickText bytes: eight bytes
  // a round in two sums, then the last few one by one.
  [[gnu::always_inline]] std::uint64_t quick_lanes(std::string_view text) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint64_t a = 0, b = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      a += quick_add_[p[i]] + quick_add_[p[i + 1]] + quick_add_[p[i + 2]] + quick_add_[p[i + 3]];
      b += quick_add_[p[i + 4]] + quick_add_[p[i + 5]] + quick_add_[p[i + 6]] + quick_add_[p[i + 7]];
    }
    switch (n - i) {
      case 7: a += quick_add_[p[i + 6]]; [[fallthrough]];
      case 6: b += quick_add_[p[i + 5]]; [[fallthrough]];
      case 5: a += quick_add_[p[i + 4]]; [[fallthrough]];
      case 4: b += quick_add_[p[i + 3]]; [[fallthrough]];
      case 3: a += quick_add_[p[i + 2]]; [[fallthrough]];
      case 2: b += quick_add_[p[i + 1]]; [[fallthrough]];
      case 1: a += quick_add_[p[i]]; [[fallthrough]];
      default: break;
    }
    return a + b;
  }

  // The lanes of a quick count that fall short of their thresholds, as the
  // bits of one byte.
  [[gnu::always_inline]] unsigned short_lanes(std::uint64_t lanes) const {
    // Every lane is below 128 (at most kMaxQuickText bytes were counted),
    // so with its top bit set it stays at least 128 after taking away a
    // threshold of at most 128: no lane borrows from the next, and a
    // lane's top bit is cleared exactly when the lane falls short of its
    // threshold. The eight top bits are then gathered into one byte.
    const std::uint64_t tops = ~((lanes | kLaneTops) - quick_thresholds_) & kLaneTops;
    return static_cast<unsigned>(((tops >> 7) * kGather) >> 56);
  }
  std::uint64_t all_patterns_ = 0;  // a bit for each of the first 64 patterns

  struct Buffers {
    std::string current, next;
  };
  static Buffers& thread_buffers();

  void count(std::string_view text, Tally& tally) const;
  bool holds(const Condition& c, const Tally& tally) const;

  std::uint8_t slot_of_[256] = {};  // a byte's counter, from 1; 0: not tracked
  std::uint64_t lane_add_[256][2] = {};
  std::size_t tracked_ = 0;         // counters in use
  std::vector<Condition> conditions_;
  std::vector<Atom> atoms_;
  std::vector<std::uint8_t> slots_;
};

}  // namespace talvern::regex
