// The NFA compiler: HIR to a byte-based Thompson NFA.
//
// Compilation runs back to front: each piece is compiled knowing the state
// that follows it, which makes concatenation and alternation plain and
// leaves only loops needing a patched union state. Union alternatives are
// ordered by priority (the preferred branch first), which is what gives
// the PikeVM its leftmost-first semantics. `x*` whose body can match the
// empty string is built as `(?:x+)?`, so an empty iteration never outranks
// leaving the loop. Counted repetitions are expanded into copies; the size
// is checked on every added state, so a pattern whose NFA would exceed the
// cap fails after at most that much work.
//
// Classes become UTF-8 automata: the byte-range sequences of all ranges go
// into a trie (sharing prefixes), and the trie is emitted bottom-up with
// identical nodes merged (sharing suffixes), which yields the minimal
// acyclic automaton for the class.
//
// The reverse NFA (for the engines that search backwards from a known match
// end) reads the same language right to left: concatenations and literals
// are emitted in the opposite order and each class becomes a union of its
// byte sequences reversed. Assertions keep their kind; an engine running it
// evaluates them with the neighbours swapped. Its union order carries no
// meaning, since a reverse search only asks where matches can begin.
#include "regex/compile.h"

#include <map>
#include <unordered_map>

#include "regex/utf8_sequences.h"

namespace talvern::regex {
namespace {

bool can_match_empty(const Hir& h) {
  switch (h.kind) {
    case HirKind::Empty:
    case HirKind::Look:
      return true;
    case HirKind::Literal:
    case HirKind::Class:
      return false;
    case HirKind::Repeat:
      return h.min == 0 || can_match_empty(h.subs[0]);
    case HirKind::Concat:
      for (const Hir& s : h.subs)
        if (!can_match_empty(s)) return false;
      return true;
    case HirKind::Alternation:
      for (const Hir& s : h.subs)
        if (can_match_empty(s)) return true;
      return false;
  }
  return false;
}

bool anchored_at_start(const Hir& h) {
  switch (h.kind) {
    case HirKind::Look:
      return h.look == LookKind::Start;
    case HirKind::Concat:
      return anchored_at_start(h.subs[0]);
    case HirKind::Alternation:
      for (const Hir& s : h.subs)
        if (!anchored_at_start(s)) return false;
      return !h.subs.empty();
    case HirKind::Repeat:
      return h.min >= 1 && anchored_at_start(h.subs[0]);
    default:
      return false;
  }
}

// The byte-range trie of one class, kept across repeated copies of it.
struct Trie {
  struct Edge {
    ByteRange range;
    int child;  // -1: the sequence ends here
  };
  std::vector<std::vector<Edge>> nodes;
};

Trie build_trie(const unicode::Ranges& ranges) {
  std::vector<Utf8Sequence> seqs;
  for (const auto& r : ranges) utf8_sequences(r.first, r.last, seqs);
  Trie t;
  t.nodes.emplace_back();
  for (const Utf8Sequence& s : seqs) {
    int cur = 0;
    for (int i = 0; i < s.len; ++i) {
      const bool last = i + 1 == s.len;
      auto& edges = t.nodes[cur];
      if (!last && !edges.empty() && edges.back().child >= 0 && edges.back().range == s.ranges[i]) {
        cur = edges.back().child;
        continue;
      }
      if (last) {
        edges.push_back({s.ranges[i], -1});
      } else {
        const int child = static_cast<int>(t.nodes.size());
        edges.push_back({s.ranges[i], child});
        t.nodes.emplace_back();
        cur = child;
      }
    }
  }
  return t;
}

class Compiler {
 public:
  Compiler(std::size_t limit, bool reverse) : limit_(limit), reverse_(reverse) {}

  Result<Nfa, Error> run(const Hir& hir) {
    State match;
    match.kind = StateKind::Match;
    const StateId m = add(match);
    nfa_.start = c(hir, m);
    if (too_big_) return make_err(Error{ErrorKind::SizeLimit, 0, "compiled regex exceeds size limit"});
    if (reverse_) return std::move(nfa_);
    nfa_.anchored_start = anchored_at_start(hir);
    compute_first_bytes();
    if (hir.kind == HirKind::Literal) nfa_.prefix = hir.bytes;
    else if (hir.kind == HirKind::Concat && hir.subs[0].kind == HirKind::Literal) nfa_.prefix = hir.subs[0].bytes;
    return std::move(nfa_);
  }

 private:
  // Walks the epsilon closure of the start state, taking every assertion as
  // satisfied, and collects the bytes its transitions accept. Reaching the
  // match state means an empty match is possible, and then every position
  // is a candidate.
  void compute_first_bytes() {
    std::vector<bool> seen(nfa_.states.size());
    std::vector<StateId> stack{nfa_.start};
    std::array<bool, 256> bytes{};
    while (!stack.empty()) {
      const StateId id = stack.back();
      stack.pop_back();
      if (seen[id]) continue;
      seen[id] = true;
      const State& s = nfa_.states[id];
      switch (s.kind) {
        case StateKind::Match:
          return;
        case StateKind::ByteRange:
          for (int b = s.lo; b <= s.hi; ++b) bytes[b] = true;
          break;
        case StateKind::Sparse:
          for (std::uint32_t k = 0; k < s.count; ++k) {
            const Transition& t = nfa_.transitions[s.first + k];
            for (int b = t.lo; b <= t.hi; ++b) bytes[b] = true;
          }
          break;
        case StateKind::Union:
          for (std::uint32_t k = 0; k < s.count; ++k) stack.push_back(nfa_.alternates[s.first + k]);
          break;
        case StateKind::Look:
        case StateKind::Empty:
          stack.push_back(s.next);
          break;
        case StateKind::Fail:
          break;
      }
    }
    nfa_.use_first_bytes = true;
    nfa_.first_bytes = bytes;
  }

  StateId add(const State& s) {
    nfa_.states.push_back(s);
    if (nfa_.memory_usage() > limit_) too_big_ = true;
    return static_cast<StateId>(nfa_.states.size() - 1);
  }

  StateId union_of(const std::vector<StateId>& alts) {
    State s;
    s.kind = StateKind::Union;
    s.first = static_cast<std::uint32_t>(nfa_.alternates.size());
    s.count = static_cast<std::uint32_t>(alts.size());
    nfa_.alternates.insert(nfa_.alternates.end(), alts.begin(), alts.end());
    return add(s);
  }
  // A two-way union ordered by greed: the body first when greedy.
  StateId choice(StateId body, StateId exit, bool greedy) {
    return greedy ? union_of({body, exit}) : union_of({exit, body});
  }
  void patch_choice(StateId u, StateId body, StateId exit, bool greedy) {
    const std::uint32_t f = nfa_.states[u].first;
    nfa_.alternates[f] = greedy ? body : exit;
    nfa_.alternates[f + 1] = greedy ? exit : body;
  }

  StateId c(const Hir& h, StateId next) {
    if (too_big_) return next;
    switch (h.kind) {
      case HirKind::Empty:
        return next;
      case HirKind::Literal:
        for (std::size_t k = 0; k < h.bytes.size() && !too_big_; ++k) {
          const std::size_t i = reverse_ ? k : h.bytes.size() - 1 - k;
          State s;
          s.kind = StateKind::ByteRange;
          s.lo = s.hi = static_cast<std::uint8_t>(h.bytes[i]);
          s.next = next;
          next = add(s);
        }
        return next;
      case HirKind::Class:
        return c_class(h, next);
      case HirKind::Look: {
        nfa_.has_look = true;
        State s;
        s.kind = StateKind::Look;
        s.look = h.look;
        s.next = next;
        return add(s);
      }
      case HirKind::Concat:
        for (std::size_t k = 0; k < h.subs.size() && !too_big_; ++k)
          next = c(h.subs[reverse_ ? k : h.subs.size() - 1 - k], next);
        return next;
      case HirKind::Alternation: {
        std::vector<StateId> starts;
        for (const Hir& s : h.subs) {
          if (too_big_) return next;
          starts.push_back(c(s, next));
        }
        return union_of(starts);
      }
      case HirKind::Repeat:
        return c_repeat(h, next);
    }
    return next;
  }

  // x+ : body, then a choice between another round and leaving.
  StateId c_plus(const Hir& x, StateId next, bool greedy) {
    const StateId loop = union_of({next, next});
    const StateId body = c(x, loop);
    patch_choice(loop, body, next, greedy);
    return body;
  }

  StateId c_repeat(const Hir& h, StateId next) {
    const Hir& x = h.subs[0];
    const bool greedy = h.greedy;
    if (h.unbounded) {
      if (h.min == 0) {
        if (can_match_empty(x)) return choice(c_plus(x, next, greedy), next, greedy);
        const StateId loop = union_of({next, next});
        const StateId body = c(x, loop);
        patch_choice(loop, body, next, greedy);
        return loop;
      }
      StateId cur = c_plus(x, next, greedy);
      for (std::uint32_t i = 1; i < h.min && !too_big_; ++i) cur = c(x, cur);
      return cur;
    }
    // x{n,m} = x^n (x (x ...)?)? : each optional copy may leave to the end.
    StateId cur = next;
    for (std::uint32_t i = h.min; i < h.max && !too_big_; ++i) cur = choice(c(x, cur), next, greedy);
    for (std::uint32_t i = 0; i < h.min && !too_big_; ++i) cur = c(x, cur);
    return cur;
  }

  StateId c_class(const Hir& h, StateId next) {
    if (h.ranges.empty()) {
      State s;
      s.kind = StateKind::Fail;
      return add(s);
    }
    if (reverse_) return c_class_reverse(h, next);
    auto it = tries_.find(&h);
    if (it == tries_.end()) it = tries_.emplace(&h, build_trie(h.ranges)).first;
    std::map<std::vector<std::uint32_t>, StateId> merged;
    return emit(it->second, 0, next, merged);
  }

  // One-byte sequences share a single state; every longer sequence is a
  // chain read last byte first.
  StateId c_class_reverse(const Hir& h, StateId next) {
    std::vector<Utf8Sequence> seqs;
    for (const auto& r : h.ranges) utf8_sequences(r.first, r.last, seqs);
    std::vector<Transition> single;
    std::vector<StateId> alts;
    for (const Utf8Sequence& q : seqs) {
      if (too_big_) return next;
      if (q.len == 1) {
        single.push_back({q.ranges[0].lo, q.ranges[0].hi, next});
        continue;
      }
      StateId cur = next;
      for (int i = 0; i < q.len; ++i) {
        State s;
        s.kind = StateKind::ByteRange;
        s.lo = q.ranges[i].lo;
        s.hi = q.ranges[i].hi;
        s.next = cur;
        cur = add(s);
      }
      alts.push_back(cur);
    }
    if (!single.empty()) {
      State s;
      if (single.size() == 1) {
        s.kind = StateKind::ByteRange;
        s.lo = single[0].lo;
        s.hi = single[0].hi;
        s.next = next;
      } else {
        s.kind = StateKind::Sparse;
        s.first = static_cast<std::uint32_t>(nfa_.transitions.size());
        s.count = static_cast<std::uint32_t>(single.size());
        nfa_.transitions.insert(nfa_.transitions.end(), single.begin(), single.end());
      }
      alts.insert(alts.begin(), add(s));
    }
    return alts.size() == 1 ? alts[0] : union_of(alts);
  }

  StateId emit(const Trie& t, int node, StateId next, std::map<std::vector<std::uint32_t>, StateId>& merged) {
    std::vector<Transition> ts;
    for (const Trie::Edge& e : t.nodes[node]) {
      if (too_big_) return next;
      const StateId target = e.child < 0 ? next : emit(t, e.child, next, merged);
      ts.push_back({e.range.lo, e.range.hi, target});
    }
    std::vector<std::uint32_t> key;
    key.reserve(ts.size() * 2);
    for (const Transition& tr : ts) {
      key.push_back(std::uint32_t(tr.lo) << 8 | tr.hi);
      key.push_back(tr.next);
    }
    if (auto m = merged.find(key); m != merged.end()) return m->second;
    State s;
    if (ts.size() == 1) {
      s.kind = StateKind::ByteRange;
      s.lo = ts[0].lo;
      s.hi = ts[0].hi;
      s.next = ts[0].next;
    } else {
      s.kind = StateKind::Sparse;
      s.first = static_cast<std::uint32_t>(nfa_.transitions.size());
      s.count = static_cast<std::uint32_t>(ts.size());
      nfa_.transitions.insert(nfa_.transitions.end(), ts.begin(), ts.end());
    }
    const StateId id = add(s);
    merged.emplace(std::move(key), id);
    return id;
  }

  Nfa nfa_;
  std::size_t limit_;
  bool reverse_;
  bool too_big_ = false;
  std::unordered_map<const Hir*, Trie> tries_;
};

}  // namespace

Result<Nfa, Error> compile_nfa(const Hir& hir, std::size_t size_limit) {
  return Compiler(size_limit, false).run(hir);
}

Result<Nfa, Error> compile_nfa_reverse(const Hir& hir, std::size_t size_limit) {
  return Compiler(size_limit, true).run(hir);
}

}  // namespace talvern::regex
