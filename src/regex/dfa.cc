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
// Transition table entries are state row offsets with tag bits on top
// (match, dead, "start state" for the prefix skip); an all-ones entry is
// not computed yet. When the cache passes its budget it is cleared and the
// search goes on from the state it was in; after a few clears in one search
// it gives up (Quit) rather than thrash.
#include "regex/dfa.h"

#include <cstring>

#include "regex/literal_find.h"

namespace talvern::regex {
namespace {

constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
constexpr std::uint32_t kQuit = 0xFFFFFFFEu;
constexpr std::uint32_t kMatchTag = 1u << 31;
constexpr std::uint32_t kDeadTag = 1u << 30;
constexpr std::uint32_t kStartTag = 1u << 29;  // also the smallest tagged value
constexpr std::uint32_t kOffsetMask = kStartTag - 1;

constexpr std::size_t kCacheBudget = 2u << 20;
constexpr unsigned kMaxClears = 8;
// Beyond this many possible first bytes, skipping ahead rarely pays.
constexpr int kMaxFirstSet = 40;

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
    ctx_of_[b] = static_cast<std::uint8_t>(category(b));
    if (class_byte_.size() == cls) class_byte_.push_back(static_cast<std::uint8_t>(b));
  }
  classes_ = cls + 1;
  stride_ = classes_ + 1;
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
      }
    }
  }
}

void LazyDfa::reset(DfaCache& c) const {
  c.trans_.clear();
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
  // State 0 is the dead state: every transition leads back to it.
  std::string dead(1, '\0');
  c.keys_.push_back(dead);
  c.index_.emplace(dead, 0);
  c.trans_.assign(stride_, kDeadTag);
}

std::uint32_t LazyDfa::intern(DfaCache& c, const std::string& key) const {
  if (auto it = c.index_.find(key); it != c.index_.end()) return it->second;
  const auto offset = static_cast<std::uint32_t>(c.trans_.size());
  c.trans_.resize(c.trans_.size() + stride_, kUnknown);
  c.keys_.push_back(key);
  c.index_.emplace(key, offset);
  c.memory_ += stride_ * sizeof(std::uint32_t) + 2 * key.size() + 96;
  return offset;
}

std::uint32_t LazyDfa::start_state(DfaCache& c, unsigned ctx, bool anchored) const {
  if (c.owner_ != this) reset(c);
  if (!has_look_ && ctx != kCont) ctx = kOther;
  std::uint32_t& slot = c.starts_[ctx + (anchored ? 8 : 0)];
  if (slot != 0) return slot;
  std::string key(1, static_cast<char>(ctx | (anchored ? 0 : kFlagStarts)));
  if (anchored) put_u32(key, nfa_.start);
  const std::uint32_t offset = intern(c, key);
  std::uint32_t tagged = offset;
  if (!anchored && accelerated()) tagged |= kStartTag;
  slot = tagged;
  return tagged;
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

std::uint32_t LazyDfa::transition(DfaCache& c, std::uint32_t from, unsigned cls) const {
  // Copied: interning may clear the cache.
  const std::string from_key = c.keys_[from / stride_];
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
    c.trans_[from + cls] = kQuit;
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

  std::uint32_t target;
  if (seeds.empty() && !next_starts && !matched) {
    target = 0;
  } else {
    unsigned stored_ctx = next_ctx;
    if (!has_look_ && stored_ctx != kCont) stored_ctx = kOther;
    std::string& key = c.key_;
    key.assign(1, static_cast<char>(stored_ctx | (next_starts ? kFlagStarts : 0) | (matched ? kFlagMatch : 0)));
    for (StateId t : seeds) put_u32(key, t);
    if (c.index_.find(key) == c.index_.end() &&
        c.memory_ + stride_ * sizeof(std::uint32_t) + 2 * key.size() + 96 > kCacheBudget) {
      if (++c.clears_ > kMaxClears) return kQuit;
      const std::string keep = key;
      reset(c);
      from = intern(c, from_key);
      target = intern(c, keep);
    } else {
      target = intern(c, key);
    }
  }
  std::uint32_t tagged = target;
  if (target == 0) tagged |= kDeadTag;
  if (matched) tagged |= kMatchTag;
  if (seeds.empty() && next_starts && accelerated()) tagged |= kStartTag;
  c.trans_[from + cls] = tagged;
  return tagged;
}

DfaResult LazyDfa::search_forward(std::string_view h, std::size_t start, bool earliest, DfaCache& c) const {
  const std::size_t n = h.size();
  if (start > n) return {DfaOutcome::NoMatch};
  const auto* p = reinterpret_cast<const unsigned char*>(h.data());
  const bool anchored = nfa_.anchored_start;
  if (anchored && (start > 0 || (n > 0 && ctx_of_[p[0]] == kCont))) return {DfaOutcome::NoMatch};
  c.clears_ = 0;
  std::size_t last = SIZE_MAX;
  std::size_t i = start;
  std::uint32_t s = start_state(c, i == 0 ? unsigned{kEdge} : ctx_of_[p[i - 1]], anchored);
  // With no thread alive, jump to the next place a match can begin.
  auto skip = [&]() -> bool {
    std::size_t found;
    if (!prefix_.empty()) {
      found = find_literal(h, prefix_, i);
    } else if (use_first_set_) {
      std::size_t j = i;
      while (j < n && !first_set_[p[j]]) ++j;
      found = j < n ? j : std::string_view::npos;
    } else {
      const void* q = i < n ? std::memchr(p + i, first_byte_, n - i) : nullptr;
      found = q ? static_cast<std::size_t>(static_cast<const unsigned char*>(q) - p) : std::string_view::npos;
    }
    if (found == std::string_view::npos) return false;
    if (found != i) {
      i = found;
      s = start_state(c, ctx_of_[p[i - 1]], false);
    }
    return true;
  };
  if (s & kStartTag) {
    if (!skip()) return {DfaOutcome::NoMatch};
    s &= kOffsetMask;
  }
  const std::uint32_t* trans = c.trans_.data();
  while (i < n) {
    std::uint32_t t = trans[s + class_of_[p[i]]];
    if (t >= kStartTag) {
      if (t == kUnknown) {
        t = transition(c, s, class_of_[p[i]]);
        trans = c.trans_.data();
      }
      if (t == kQuit) return {DfaOutcome::Quit};
      if (t & kMatchTag) {
        last = i;
        if (earliest) return {DfaOutcome::Match, i};
      }
      if (t & kDeadTag) break;
      ++i;
      s = t & kOffsetMask;
      if (t & kStartTag) {
        if (!skip()) return last == SIZE_MAX ? DfaResult{DfaOutcome::NoMatch} : DfaResult{DfaOutcome::Match, last};
        s &= kOffsetMask;
        trans = c.trans_.data();
      }
      continue;
    }
    s = t;
    ++i;
  }
  if (i == n) {
    std::uint32_t t = trans[s + classes_];
    if (t == kUnknown) t = transition(c, s, classes_);
    if (t == kQuit) return {DfaOutcome::Quit};
    if (t & kMatchTag) last = n;
  }
  if (last == SIZE_MAX) return {DfaOutcome::NoMatch};
  return {DfaOutcome::Match, last};
}

DfaResult LazyDfa::search_reverse(std::string_view h, std::size_t start, std::size_t end, bool earliest,
                                  DfaCache& c) const {
  const std::size_t n = h.size();
  if (start > end || end > n) return {DfaOutcome::NoMatch};
  const auto* p = reinterpret_cast<const unsigned char*>(h.data());
  c.clears_ = 0;
  std::size_t best = SIZE_MAX;
  std::size_t i = end;
  std::uint32_t s = start_state(c, end == n ? unsigned{kEdge} : ctx_of_[p[end]], true);
  const std::uint32_t* trans = c.trans_.data();
  bool dead = false;
  while (i > start) {
    std::uint32_t t = trans[s + class_of_[p[i - 1]]];
    if (t >= kStartTag) {
      if (t == kUnknown) {
        t = transition(c, s, class_of_[p[i - 1]]);
        trans = c.trans_.data();
      }
      if (t == kQuit) return {DfaOutcome::Quit};
      if (t & kMatchTag) {
        best = i;
        if (earliest) return {DfaOutcome::Match, i};
      }
      if (t & kDeadTag) {
        dead = true;
        break;
      }
      t &= kOffsetMask;
    }
    s = t;
    --i;
  }
  if (!dead) {
    // The last position: its assertions see the real byte before it.
    const unsigned cls = start == 0 ? classes_ : class_of_[p[start - 1]];
    std::uint32_t t = trans[s + cls];
    if (t == kUnknown) t = transition(c, s, cls);
    if (t == kQuit) return {DfaOutcome::Quit};
    if (t & kMatchTag) best = start;
  }
  if (best == SIZE_MAX) return {DfaOutcome::NoMatch, 0, dead};
  return {DfaOutcome::Match, best, dead};
}

}  // namespace talvern::regex
