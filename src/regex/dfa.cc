// The lazy DFA.
//
// A DFA state is the PikeVM's thread list at one position, encoded as a
// key: a flags byte (the class of the byte just read, whether new threads
// may still start, whether the previous position ended a match) followed by
// the "seed" NFA states, in priority order, that the last byte led to. The
// epsilon closure of the seeds is taken only when the next byte is known,
// because assertions look at both neighbours: the byte just read is in the
// state, the byte about to be read is the transition's input. So the
// closure and the byte step happen together in one transition, and a
// transition reports "the closure held the match state", i.e. a match ends
// right before the byte it reads. The end of input is one more input class.
//
// Forward (leftmost-first): closures are built exactly like the PikeVM's:
// seeds in order, then the start state at lowest priority while no match
// has been seen (only where a character begins), and everything after the
// match state is dropped. The last match end seen before the automaton
// dies is the PikeVM's match end. Reverse: the reverse NFA is run from the
// match end, anchored, keeping every thread; each position where the match
// state is reached at a character boundary is a possible start, and the
// smallest is the leftmost-first match's start (a match from an earlier
// start would have been found first).
//
// Assertions are decided from byte categories (text edge, \n, \r, ASCII
// word byte, other ASCII, UTF-8 continuation, UTF-8 lead); a Unicode word
// boundary next to a non-ASCII byte would need the character decoded, so
// that transition is marked Quit and the caller falls back to the PikeVM.
//
// Transition table entries are addresses of state rows with tag bits in
// the low bits (rows are word aligned): "slow" on every entry the inner
// loop must look at, plus match (forward only; a reverse search reads the
// match flag kept in the row). The dead state is recognised by its
// address; start states (for the jump ahead) by a flag in their row. An entry without an address
// is not computed yet, or marks Quit. Following an address instead of an
// offset saves one addition on the chain of dependent loads per byte. When the cache passes its budget it is cleared and the
// search goes on from the state it was in; after a few clears in one search
// it gives up (Quit) rather than thrash.
#include "regex/dfa.h"

#include <algorithm>
#include <cstring>

#include "regex/literal_find.h"

namespace talvern::regex {
namespace {

constexpr std::uintptr_t kSlow = 1;
constexpr std::uintptr_t kMatchTag = 2;
constexpr std::uintptr_t kTagMask = 7;
constexpr std::uintptr_t kUnknown = kSlow;
constexpr std::uintptr_t kQuit = kSlow | 4;

// Word -2 of a row.
constexpr std::uintptr_t kRowMatch = 1;  // the state follows a match
constexpr std::uintptr_t kRowStart = 2;  // nothing in flight, new threads may start

std::uintptr_t* row_of(std::uintptr_t t) { return reinterpret_cast<std::uintptr_t*>(t & ~kTagMask); }

constexpr std::size_t kCacheBudget = 2u << 20;
constexpr unsigned kMaxClears = 8;
// Beyond this many possible first bytes, skipping ahead rarely pays.
constexpr int kMaxFirstSet = 40;
// After this many jumps ahead, a search that jumped fewer than this many
// bytes on average stops jumping.
constexpr std::size_t kSkipProbe = 32;
constexpr std::size_t kSkipMinAverage = 8;

// Byte categories, as far as assertions and character boundaries care.
enum Ctx : unsigned { kEdge = 0, kLf, kCr, kWord, kCont, kLead, kOther };

constexpr std::uint8_t kFlagStarts = 1u << 3;
constexpr std::uint8_t kFlagMatch = 1u << 4;

unsigned category(unsigned b) {
  if (b == '\n') return kLf;
  if (b == '\r') return kCr;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') return kWord;
  if (b >= 0xC0) return kLead;
  if (b >= 0x80) return kCont;
  return kOther;
}

// category() of every byte, shared by all automata.
const std::array<std::uint8_t, 256> ctx_of_ = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<std::uint8_t>(category(b));
  return t;
}();

bool non_ascii(unsigned c) { return c == kCont || c == kLead; }

// 1: holds, 0: fails, -1: cannot tell without decoding a character.
int look_holds(LookKind look, unsigned before, unsigned after) {
  const bool wb = before == kWord, wa = after == kWord;
  switch (look) {
    case LookKind::Start: return before == kEdge;
    case LookKind::End: return after == kEdge;
    case LookKind::StartLf: return before == kEdge || before == kLf;
    case LookKind::EndLf: return after == kEdge || after == kLf;
    case LookKind::StartCrlf: return before == kEdge || before == kLf || (before == kCr && after != kLf);
    case LookKind::EndCrlf: return after == kEdge || after == kCr || (after == kLf && before != kCr);
    case LookKind::WordAscii: return wb != wa;
    case LookKind::NotWordAscii: return wb == wa;
    case LookKind::WordStartAscii: return !wb && wa;
    case LookKind::WordEndAscii: return wb && !wa;
    case LookKind::WordStartHalfAscii: return !wb;
    case LookKind::WordEndHalfAscii: return !wa;
    case LookKind::WordUnicode:
    case LookKind::NotWordUnicode:
    case LookKind::WordStartUnicode:
    case LookKind::WordEndUnicode:
      if (non_ascii(before) || non_ascii(after)) return -1;
      break;
    case LookKind::WordStartHalfUnicode:
      if (non_ascii(before)) return -1;
      return !wb;
    case LookKind::WordEndHalfUnicode:
      if (non_ascii(after)) return -1;
      return !wa;
  }
  switch (look) {
    case LookKind::WordUnicode: return wb != wa;
    case LookKind::NotWordUnicode: return wb == wa;
    case LookKind::WordStartUnicode: return !wb && wa;
    default: return wb && !wa;  // WordEndUnicode
  }
}

void put_u32(std::string& key, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  key.append(b, 4);
}
std::uint32_t get_u32(const std::string& key, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, key.data() + at, 4);
  return v;
}

}  // namespace

LazyDfa::LazyDfa(const Nfa& nfa, bool reverse) : nfa_(nfa), reverse_(reverse), has_look_(nfa.has_look) {
  std::array<bool, 257> split{};
  auto range = [&](unsigned lo, unsigned hi) {
    split[lo] = true;
    split[hi + 1] = true;
  };
  for (const State& s : nfa.states) {
    if (s.kind == StateKind::ByteRange) range(s.lo, s.hi);
  }
  for (const Transition& t : nfa.transitions) range(t.lo, t.hi);
  range(0x80, 0xBF);
  if (has_look_) {
    range('\n', '\n');
    range('\r', '\r');
    range('0', '9');
    range('A', 'Z');
    range('_', '_');
    range('a', 'z');
  }
  unsigned cls = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (b > 0 && split[b]) ++cls;
    class_of_[b] = static_cast<std::uint8_t>(cls);
    if (class_byte_.size() == cls) class_byte_.push_back(static_cast<std::uint8_t>(b));
  }
  classes_ = cls + 1;
  stride_ = classes_ + 3;
  if (!reverse_ && !nfa.anchored_start) {
    if (!nfa.prefix.empty()) {
      prefix_ = nfa.prefix;
    } else if (nfa.use_first_bytes) {
      int only = -1, count = 0;
      for (int b = 0; b < 256; ++b) {
        if (nfa.first_bytes[b]) only = b, ++count;
      }
      if (count == 1) first_byte_ = only;
      if (count > 1 && count <= kMaxFirstSet) {
        use_first_set_ = true;
        first_set_ = nfa.first_bytes;
        int ranges = 0;
        for (int b = 0; b < 256; ++b) {
          if (!first_set_[b] || (b > 0 && first_set_[b - 1])) continue;
          int e = b;
          while (e + 1 < 256 && first_set_[e + 1]) ++e;
          if (ranges < 3) first_ranges_[ranges] = {static_cast<unsigned char>(b), static_cast<unsigned char>(e)};
          ++ranges;
        }
        if (ranges <= 3) first_range_count_ = ranges;
      }
    }
  }
}

void LazyDfa::reset(DfaCache& c) const {
  if (c.owner_ != this) {  // rows of another width
    c.blocks_.clear();
    c.block_rows_.clear();
  }
  c.block_ = 0;
  c.rows_in_block_ = 0;
  c.keys_.clear();
  c.index_.clear();
  c.starts_.fill(0);
  c.memory_ = 0;
  c.owner_ = this;
  const std::size_t n = nfa_.states.size();
  c.set_sparse_.assign(n, 0);
  c.set_dense_.assign(n, 0);
  c.seed_mark_.assign(n, 0);
  c.seed_gen_ = 0;
  // The dead state: every transition leads back to it.
  c.dead_ = intern(c, std::string(1, '\0'));
  const auto dead = reinterpret_cast<std::uintptr_t>(c.dead_) | kSlow;
  for (unsigned k = 0; k + 2 < stride_; ++k) c.dead_[k] = dead;
}

std::uintptr_t* LazyDfa::intern(DfaCache& c, const std::string& key) const {
  if (auto it = c.index_.find(key); it != c.index_.end()) return it->second;
  constexpr std::size_t kFirstBlockRows = 8, kMaxBlockWords = 8192;
  if (c.block_ < c.blocks_.size() && c.rows_in_block_ == c.block_rows_[c.block_]) {
    ++c.block_;
    c.rows_in_block_ = 0;
  }
  if (c.block_ == c.blocks_.size()) {
    const std::size_t rows = c.blocks_.empty() ? kFirstBlockRows
                                               : std::max<std::size_t>(
                                                     c.block_rows_.back(),
                                                     std::min(2 * c.block_rows_.back(), kMaxBlockWords / stride_));
    c.blocks_.emplace_back(new std::uintptr_t[rows * stride_]);
    c.block_rows_.push_back(rows);
  }
  std::uintptr_t* row = c.blocks_[c.block_].get() + c.rows_in_block_ * stride_ + 2;
  ++c.rows_in_block_;
  row[-1] = c.keys_.size();
  const auto flags = static_cast<std::uint8_t>(key[0]);
  row[-2] = ((flags & kFlagMatch) ? kRowMatch : 0) | ((flags & kFlagStarts) && key.size() == 1 ? kRowStart : 0);
  for (unsigned k = 0; k + 2 < stride_; ++k) row[k] = kUnknown;
  c.keys_.push_back(key);
  c.index_.emplace(key, row);
  c.memory_ += stride_ * sizeof(std::uintptr_t) + 2 * key.size() + 96;
  return row;
}

std::uintptr_t LazyDfa::start_state(DfaCache& c, unsigned ctx, bool anchored) const {
  if (c.owner_ != this) reset(c);
  if (!has_look_ && ctx != kCont) ctx = kOther;
  std::uintptr_t& slot = c.starts_[ctx + (anchored ? 8 : 0)];
  if (slot != 0) return slot;
  std::string key(1, static_cast<char>(ctx | (anchored ? 0 : kFlagStarts)));
  if (anchored) put_u32(key, nfa_.start);
  slot = reinterpret_cast<std::uintptr_t>(intern(c, key));
  return slot;
}

bool LazyDfa::closure(DfaCache& c, StateId id, unsigned before, unsigned after) const {
  auto& stack = c.stack_;
  auto& dense = c.set_dense_;
  auto& sparse = c.set_sparse_;
  stack.push_back(id);
  while (!stack.empty()) {
    const StateId s = stack.back();
    stack.pop_back();
    if (sparse[s] < c.set_size_ && dense[sparse[s]] == s) continue;
    sparse[s] = static_cast<std::uint32_t>(c.set_size_);
    dense[c.set_size_++] = s;
    const State& st = nfa_.states[s];
    switch (st.kind) {
      case StateKind::Empty:
        stack.push_back(st.next);
        break;
      case StateKind::Look: {
        const int holds = reverse_ ? look_holds(st.look, after, before) : look_holds(st.look, before, after);
        if (holds < 0) {
          stack.clear();
          return false;
        }
        if (holds) stack.push_back(st.next);
        break;
      }
      case StateKind::Union:
        for (std::uint32_t k = st.count; k-- > 0;) stack.push_back(nfa_.alternates[st.first + k]);
        break;
      default:
        break;
    }
  }
  return true;
}

std::uintptr_t LazyDfa::transition(DfaCache& c, std::uintptr_t* from, unsigned cls) const {
  // Copied: interning may clear the cache.
  const std::string from_key = c.keys_[from[-1]];
  const auto flags = static_cast<std::uint8_t>(from_key[0]);
  const unsigned ctx = flags & 7u;
  const bool starts = flags & kFlagStarts;
  const bool eoi = cls == classes_;
  const unsigned next_ctx = eoi ? unsigned{kEdge} : ctx_of_[class_byte_[cls]];
  // In haystack order: the byte before this position and the one after it.
  // Forward, the state holds the one before; backward, the one after.
  const unsigned held = ctx;
  const unsigned read = next_ctx;

  c.set_size_ = 0;
  bool ok = true;
  for (std::size_t at = 1; ok && at < from_key.size(); at += 4) ok = closure(c, get_u32(from_key, at), held, read);
  if (ok && starts && !reverse_ && read != kCont) ok = closure(c, nfa_.start, held, read);
  if (!ok) {
    from[cls] = kQuit;
    return kQuit;
  }

  bool matched = false;
  auto& seeds = c.seeds_;
  seeds.clear();
  if (++c.seed_gen_ == 0) {
    std::fill(c.seed_mark_.begin(), c.seed_mark_.end(), 0);
    c.seed_gen_ = 1;
  }
  auto add_seed = [&](StateId t) {
    if (c.seed_mark_[t] == c.seed_gen_) return;
    c.seed_mark_[t] = c.seed_gen_;
    seeds.push_back(t);
  };
  const unsigned byte = eoi ? 0 : class_byte_[cls];
  for (std::size_t i = 0; i < c.set_size_; ++i) {
    const State& st = nfa_.states[c.set_dense_[i]];
    if (st.kind == StateKind::Match) {
      matched = true;
      if (!reverse_) break;  // lower-priority threads lose to this match
      continue;
    }
    if (eoi) continue;
    if (st.kind == StateKind::ByteRange) {
      if (byte >= st.lo && byte <= st.hi) add_seed(st.next);
    } else if (st.kind == StateKind::Sparse) {
      for (std::uint32_t k = 0; k < st.count; ++k) {
        const Transition& t = nfa_.transitions[st.first + k];
        if (byte < t.lo) break;
        if (byte <= t.hi) {
          add_seed(t.next);
          break;
        }
      }
    }
  }
  // Backward, a start must sit at a character boundary: the byte after it
  // (held in the state) is no continuation byte.
  if (reverse_ && held == kCont) matched = false;
  const bool next_starts = starts && !matched;

  std::uintptr_t* target;
  if (seeds.empty() && !next_starts && !matched) {
    target = c.dead_;
  } else {
    unsigned stored_ctx = next_ctx;
    if (!has_look_ && stored_ctx != kCont) stored_ctx = kOther;
    std::string& key = c.key_;
    key.assign(1, static_cast<char>(stored_ctx | (next_starts ? kFlagStarts : 0) | (matched ? kFlagMatch : 0)));
    for (StateId t : seeds) put_u32(key, t);
    if (c.index_.find(key) == c.index_.end() &&
        c.memory_ + stride_ * sizeof(std::uintptr_t) + 2 * key.size() + 96 > kCacheBudget) {
      if (++c.clears_ > kMaxClears) return kQuit;
      const std::string keep = key;
      reset(c);
      from = intern(c, from_key);
      target = intern(c, keep);
    } else {
      target = intern(c, key);
    }
  }
  std::uintptr_t tagged = reinterpret_cast<std::uintptr_t>(target);
  if (target == c.dead_) tagged |= kSlow;
  // Backward, where nearly every position can be a match start, the row's
  // own flag carries "match" so that such transitions stay on the fast path.
  if (matched && !reverse_) tagged |= kMatchTag | kSlow;
  from[cls] = tagged;
  return tagged;
}

DfaResult LazyDfa::search_forward(std::string_view h, std::size_t start, bool earliest, DfaCache& c,
                                  bool anchored_here) const {
  const std::size_t n = h.size();
  if (start > n) return {DfaOutcome::NoMatch};
  const auto* p = reinterpret_cast<const unsigned char*>(h.data());
  if (nfa_.anchored_start && (start > 0 || (n > 0 && ctx_of_[p[0]] == kCont))) return {DfaOutcome::NoMatch};
  // No match starts inside a character.
  if (anchored_here && start < n && ctx_of_[p[start]] == kCont) return {DfaOutcome::NoMatch};
  const bool anchored = nfa_.anchored_start || anchored_here;
  c.clears_ = 0;
  std::size_t last = SIZE_MAX;
  std::size_t i = start;
  const std::uintptr_t* row = row_of(start_state(c, i == 0 ? unsigned{kEdge} : ctx_of_[p[i - 1]], anchored));
  // With no thread alive, jump to the next place a match can begin. When
  // such places are dense (the jumps stay short), jumping costs more than
  // it saves, and the search stops trying. (No lambda here: capturing the
  // loop variables by reference would keep them in memory.)
  bool try_skip = accelerated();
  std::size_t skips = 0, skipped = 0;
  for (;;) {
    if (try_skip && (row[-2] & kRowStart)) {
      const std::size_t found = next_candidate(h, i);
      if (found == std::string_view::npos) break;
      skipped += found - i;
      if (++skips == kSkipProbe && skipped < kSkipProbe * kSkipMinAverage) try_skip = false;
      if (found != i) {
        i = found;
        unsigned ctx = ctx_of_[p[i - 1]];
        if (!has_look_ && ctx != kCont) ctx = kOther;
        std::uintptr_t st = c.starts_[ctx];  // unanchored start states live in slots 0-7
        if (st == 0) st = start_state(c, ctx, false);
        row = row_of(st);
      }
    }
    if (i >= n) {
      std::uintptr_t t = row[classes_];
      if (t == kUnknown) t = transition(c, const_cast<std::uintptr_t*>(row), classes_);
      if (t == kQuit) return {DfaOutcome::Quit};
      if (t & kMatchTag) last = n;
      break;
    }
    std::uintptr_t t = row[class_of_[p[i]]];
    if (t & kSlow) {
      if (t == kUnknown) t = transition(c, const_cast<std::uintptr_t*>(row), class_of_[p[i]]);
      if (t == kQuit) return {DfaOutcome::Quit};
      if (t & kMatchTag) {
        last = i;
        if (earliest) return {DfaOutcome::Match, i};
      }
      if (row_of(t) == c.dead_) break;
      t &= ~kTagMask;
    }
    row = reinterpret_cast<const std::uintptr_t*>(t);
    ++i;
  }
  if (last == SIZE_MAX) return {DfaOutcome::NoMatch};
  return {DfaOutcome::Match, last};
}

std::size_t LazyDfa::next_candidate(std::string_view h, std::size_t i) const {
  const std::size_t n = h.size();
  const auto* p = reinterpret_cast<const unsigned char*>(h.data());
  if (!prefix_.empty()) return find_literal(h, prefix_, i);
  if (first_range_count_ > 0) return find_in_ranges(h, i, first_ranges_.data(), first_range_count_);
  if (use_first_set_) {
    while (i < n && !first_set_[p[i]]) ++i;
    return i < n ? i : std::string_view::npos;
  }
  const void* q = i < n ? std::memchr(p + i, first_byte_, n - i) : nullptr;
  return q ? static_cast<std::size_t>(static_cast<const unsigned char*>(q) - p) : std::string_view::npos;
}

DfaResult LazyDfa::search_reverse(std::string_view h, std::size_t start, std::size_t end, bool earliest,
                                  DfaCache& c) const {
  const std::size_t n = h.size();
  if (start > end || end > n) return {DfaOutcome::NoMatch};
  const auto* p = reinterpret_cast<const unsigned char*>(h.data());
  c.clears_ = 0;
  std::size_t best = SIZE_MAX;
  std::size_t i = end;
  const std::uintptr_t* row = row_of(start_state(c, end == n ? unsigned{kEdge} : ctx_of_[p[end]], true));
  bool dead = false;
  while (i > start) {
    std::uintptr_t t = row[class_of_[p[i - 1]]];
    if (t & kSlow) {
      if (t == kUnknown) t = transition(c, const_cast<std::uintptr_t*>(row), class_of_[p[i - 1]]);
      if (t == kQuit) return {DfaOutcome::Quit};
      if (row_of(t) == c.dead_) {
        dead = true;
        break;
      }
      t &= ~kTagMask;
    }
    row = reinterpret_cast<const std::uintptr_t*>(t);
    if (row[-2]) {  // the position before the byte just read starts a match
      best = i;
      if (earliest) return {DfaOutcome::Match, i};
    }
    --i;
  }
  if (!dead) {
    // The last position: its assertions see the real byte before it.
    const unsigned cls = start == 0 ? classes_ : class_of_[p[start - 1]];
    std::uintptr_t t = row[cls];
    if (t == kUnknown) t = transition(c, const_cast<std::uintptr_t*>(row), cls);
    if (t == kQuit) return {DfaOutcome::Quit};
    if (row_of(t)[-2]) best = start;
  }
  if (best == SIZE_MAX) return {DfaOutcome::NoMatch, 0, dead};
  return {DfaOutcome::Match, best, dead};
}

}  // namespace talvern::regex
