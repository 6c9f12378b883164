// The public Regex: compilation pipeline (parse, translate, compile) and the
// search entry points. Engine choice lives here, in `search`:
//   1. a pattern that is one plain literal is a substring search;
//   2. a literal every match must contain is looked for first, and when it
//      is absent from the rest of the haystack there is no match (this is
//      what makes clean texts cheap);
//   3. a pattern whose every match ends at the end of the text is read
//      backwards from there by the reverse DFA;
//   4. a pattern `A L B` whose literal L no match of A can touch: L is
//      found first and A read backwards from it, which gives the earliest
//      place a match can start (see `inner_literal`);
//   5. the lazy DFA finds the match end (or, for is_match, the first sign
//      of a match), then the reverse DFA the start;
//   6. whenever a DFA cannot answer (Quit) or was not built: the bounded
//      backtracker when the rest of the haystack is short enough for it,
//      otherwise the PikeVM.
// Every engine gives the PikeVM's answer, so the choice changes only speed.
//
// Scratch space: the PikeVM's and the backtracker's belong to the calling
// thread (one cache each for every Regex). The DFA caches belong to the
// Regex, because their content is specific to it; a few are parked in
// atomic slots, a search takes one out and puts it back, and a search that
// finds every slot taken builds a temporary one. So a compiled Regex is
// never written under a lock and concurrent searches never share a cache.
#include "regex/regex.h"

#include <array>
#include <atomic>

#include "regex/backtrack.h"
#include "regex/compile.h"
#include "regex/dfa.h"
#include "regex/literal_find.h"
#include "regex/parser.h"
#include "regex/pikevm.h"
#include "regex/translate.h"

namespace talvern::regex {

namespace {

struct DfaCaches {
  DfaCache forward, reverse, inner;
};

constexpr std::size_t kCacheSlots = 16;
constexpr std::size_t kInnerScan = 64;

// How unusual a byte is in log text, for choosing among required literals.
int rarity(unsigned char b) {
  if ((b >= 'a' && b <= 'z') || b == ' ' || (b >= '0' && b <= '9')) return 1;
  if ((b >= 'A' && b <= 'Z') || b == '.' || b == '-' || b == '_' || b == '/' || b == ':' || b == '=') return 2;
  return 4;
}

int score(const std::string& lit) {
  int s = 0;
  for (unsigned char b : lit) s += rarity(b);
  return s;
}

// A literal that occurs inside every match, or empty when none is known.
// Bounded recursion: the HIR's depth is limited by the parser.
std::string required_literal(const Hir& h) {
  switch (h.kind) {
    case HirKind::Literal:
      return h.bytes;
    case HirKind::Class:
      if (h.ranges.size() == 1 && h.ranges[0].first == h.ranges[0].last && h.ranges[0].first < 0x80)
        return std::string(1, static_cast<char>(h.ranges[0].first));
      return {};
    case HirKind::Repeat:
      return h.min >= 1 ? required_literal(h.subs[0]) : std::string();
    case HirKind::Concat: {
      std::string best;
      for (const Hir& s : h.subs) {
        std::string r = required_literal(s);
        if (score(r) > score(best)) best = std::move(r);
      }
      return best;
    }
    default:
      return {};
  }
}

// Whether some match of `h` can contain byte `b` (conservative: true when
// unsure).
bool may_contain_byte(const Hir& h, unsigned char b) {
  switch (h.kind) {
    case HirKind::Literal:
      return h.bytes.find(static_cast<char>(b)) != std::string::npos;
    case HirKind::Class:
      for (const auto& r : h.ranges) {
        if (b < 0x80 ? (r.first <= b && b <= r.last) : r.last >= 0x80) return true;
      }
      return false;
    case HirKind::Repeat:
      return (h.unbounded || h.max > 0) && may_contain_byte(h.subs[0], b);
    case HirKind::Concat:
    case HirKind::Alternation:
      for (const Hir& s : h.subs)
        if (may_contain_byte(s, b)) return true;
      return false;
    default:
      return false;
  }
}

// For a pattern `A L B` with L a literal in its top-level concatenation
// that no match of A can touch: the index of L, or 0 when there is none.
// Such a literal lets a search find L first and read A backwards from it.
std::size_t inner_literal(const Hir& h) {
  if (h.kind != HirKind::Concat) return 0;
  std::size_t best = 0;
  int best_score = 0;
  for (std::size_t k = 1; k < h.subs.size(); ++k) {
    const Hir& lit = h.subs[k];
    if (lit.kind != HirKind::Literal || score(lit.bytes) <= best_score) continue;
    bool clean = true;
    for (std::size_t j = 0; j < k && clean; ++j) {
      for (unsigned char b : lit.bytes) clean = clean && !may_contain_byte(h.subs[j], b);
    }
    if (clean) best = k, best_score = score(lit.bytes);
  }
  return best;
}

bool anchored_at_end(const Hir& h) {
  switch (h.kind) {
    case HirKind::Look:
      return h.look == LookKind::End;
    case HirKind::Concat:
      return anchored_at_end(h.subs.back());
    case HirKind::Alternation:
      for (const Hir& s : h.subs)
        if (!anchored_at_end(s)) return false;
      return !h.subs.empty();
    case HirKind::Repeat:
      return h.min >= 1 && anchored_at_end(h.subs[0]);
    default:
      return false;
  }
}

}  // namespace

struct Program {
  Nfa nfa;
  Nfa reverse_nfa;
  std::optional<std::string> literal;  // the whole pattern is this text
  std::string required;                // every match contains this text
  bool anchored_end = false;           // every match ends at the end of the text
  std::optional<LazyDfa> forward;
  std::optional<LazyDfa> reverse;
  // With an inner literal (see `inner_literal`): the part before it, read
  // backwards. `required` is then that literal.
  Nfa inner_nfa;
  std::optional<LazyDfa> inner;
  std::size_t backtrack_limit = 0;  // longest search the backtracker takes
  mutable std::array<std::atomic<DfaCaches*>, kCacheSlots> slots{};

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    for (auto& s : slots) delete s.load(std::memory_order_relaxed);
  }
};

namespace {

// The calling thread's PikeVM scratch. Searches never nest, so one per
// thread suffices.
PikeCache& thread_cache(const Nfa& nfa) {
  thread_local PikeCache cache;
  cache.prepare(nfa);
  return cache;
}

// The engines that always answer: the backtracker where it fits.
std::optional<Span> fallback(const Program& p, std::string_view haystack, std::size_t from, bool earliest) {
  if (from <= haystack.size() && haystack.size() - from <= p.backtrack_limit) {
    thread_local BacktrackCache cache;
    return BoundedBacktracker(p.nfa).search(haystack, from, earliest, cache);
  }
  return PikeVm(p.nfa).search(haystack, from, earliest, thread_cache(p.nfa));
}

// DFA caches borrowed from the Regex for one call, taken on first use so
// that a search the prefilter settles touches no shared memory.
class CacheLease {
 public:
  explicit CacheLease(const Program& p) : p_(p) {}
  ~CacheLease() {
    if (!caches_) return;
    for (std::size_t k = 0; k < kCacheSlots; ++k) {
      DfaCaches* expected = nullptr;
      if (p_.slots[(slot_ + k) % kCacheSlots].compare_exchange_strong(expected, caches_, std::memory_order_release,
                                                                       std::memory_order_relaxed))
        return;
    }
    delete caches_;
  }
  CacheLease(const CacheLease&) = delete;
  CacheLease& operator=(const CacheLease&) = delete;

  DfaCaches& get() {
    if (caches_) return *caches_;
    thread_local const std::size_t hint = next_hint();
    for (std::size_t k = 0; k < kCacheSlots; ++k) {
      const std::size_t i = (hint + k) % kCacheSlots;
      if (p_.slots[i].load(std::memory_order_relaxed) == nullptr) continue;
      if ((caches_ = p_.slots[i].exchange(nullptr, std::memory_order_acquire))) {
        slot_ = i;
        return *caches_;
      }
    }
    caches_ = new DfaCaches;
    slot_ = hint;
    return *caches_;
  }

 private:
  static std::size_t next_hint() {
    static std::atomic<std::size_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) % kCacheSlots;
  }
  const Program& p_;
  DfaCaches* caches_ = nullptr;
  std::size_t slot_ = 0;
};

// Forward DFA for the end, reverse DFA for the start; no match starts
// before `from`.
std::optional<Span> search_dfa(const Program& p, std::string_view haystack, std::size_t from, bool earliest,
                               DfaCaches& c) {
  const DfaResult f = p.forward->search_forward(haystack, from, earliest, c.forward);
  if (f.outcome == DfaOutcome::NoMatch) return std::nullopt;
  if (f.outcome == DfaOutcome::Match) {
    if (earliest) return Span{f.at, f.at};  // only "there is a match" counts
    if (p.reverse) {
      const DfaResult r = p.reverse->search_reverse(haystack, from, f.at, false, c.reverse);
      if (r.outcome == DfaOutcome::Match) return Span{r.at, f.at};
    }
  }
  return fallback(p, haystack, from, earliest);
}

std::optional<Span> search(const Program& p, std::string_view haystack, std::size_t start, bool earliest,
                           CacheLease& lease) {
  const std::size_t n = haystack.size();
  if (start > n) return std::nullopt;
  if (p.literal) {
    const std::size_t at = find_literal(haystack, *p.literal, start);
    if (at == std::string_view::npos) return std::nullopt;
    return Span{at, at + p.literal->size()};
  }
  // The first place the required literal occurs; with an inner literal it
  // is where the backward read begins.
  std::size_t first_required = std::string_view::npos;
  if (!p.required.empty()) {
    first_required = find_literal(haystack, p.required, start);
    if (first_required == std::string_view::npos) return std::nullopt;
  }
  if (!p.forward) return fallback(p, haystack, start, earliest);
  DfaCaches& c = lease.get();
  if (p.anchored_end && p.reverse) {
    const DfaResult r = p.reverse->search_reverse(haystack, start, n, earliest, c.reverse);
    if (r.outcome == DfaOutcome::NoMatch) return std::nullopt;
    if (r.outcome == DfaOutcome::Match) return Span{r.at, n};
    return fallback(p, haystack, start, earliest);
  }
  if (p.inner) {
    // Pattern A L B, where no match of A touches a byte of L. Invariant: no
    // match starts in [start, lo). Any match starting at or before the
    // first L at or after lo must use that very L (its A part cannot hold
    // it), so reading A backwards from there gives the leftmost possible
    // start, or proves that none lies at or before that L.
    // The backward read is cut short after kInnerScan bytes; if A is still
    // alive there, this gains nothing over a plain forward search from lo.
    std::size_t lo = start;
    for (std::size_t q = first_required;; q = find_literal(haystack, p.required, lo)) {
      if (q == std::string_view::npos) return std::nullopt;
      const std::size_t floor = q - lo > kInnerScan ? q - kInnerScan : lo;
      const DfaResult a = p.inner->search_reverse(haystack, floor, q, false, c.inner);
      if (a.outcome == DfaOutcome::Quit || (floor > lo && !a.died)) return search_dfa(p, haystack, lo, earliest, c);
      if (a.outcome == DfaOutcome::Match) {
        // No match starts before a.at, so one that starts there is the
        // leftmost: its end is all that is left to find, without reading
        // it backwards again. Otherwise a later start is searched for.
        const DfaResult f = p.forward->search_forward(haystack, a.at, earliest, c.forward, true);
        if (f.outcome == DfaOutcome::Match) return Span{a.at, earliest ? a.at : f.at};
        return search_dfa(p, haystack, a.at, earliest, c);
      }
      lo = q + 1;
    }
  }
  return search_dfa(p, haystack, start, earliest, c);
}

}  // namespace

Regex::Regex(std::unique_ptr<const Program> p) : program_(std::move(p)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex, Error> Regex::compile(std::string_view pattern) {
  auto ast = parse(pattern);
  if (!ast) return make_err(std::move(ast.error()));
  auto hir = translate(ast.value());
  if (!hir) return make_err(std::move(hir.error()));
  auto nfa = compile_nfa(hir.value());
  if (!nfa) return make_err(std::move(nfa.error()));
  auto program = std::make_unique<Program>();
  program->nfa = std::move(nfa.value());
  program->backtrack_limit = BoundedBacktracker(program->nfa).max_haystack();
  if (hir->kind == HirKind::Literal && !hir->bytes.empty()) {
    program->literal = hir->bytes;
    return Regex(std::move(program));
  }
  program->required = required_literal(hir.value());
  program->anchored_end = anchored_at_end(hir.value());
  if (const std::size_t k = inner_literal(hir.value()); k > 0) {
    Hir before;
    if (k == 1) {
      before = hir->subs[0];
    } else {
      before.kind = HirKind::Concat;
      before.subs.assign(hir->subs.begin(), hir->subs.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (auto rev = compile_nfa_reverse(before)) {
      program->inner_nfa = std::move(rev.value());
      program->inner.emplace(program->inner_nfa, true);
      program->required = hir->subs[k].bytes;
    }
  }
  program->forward.emplace(program->nfa, false);
  // Without a reverse NFA (it can outgrow the size cap) match starts come
  // from the PikeVM.
  if (auto rev = compile_nfa_reverse(hir.value())) {
    program->reverse_nfa = std::move(rev.value());
    program->reverse.emplace(program->reverse_nfa, true);
  }
  return Regex(std::move(program));
}

bool Regex::is_match(std::string_view haystack) const {
  CacheLease lease(*program_);
  return search(*program_, haystack, 0, true, lease).has_value();
}

std::optional<Span> Regex::find_at(std::string_view haystack, std::size_t start) const {
  CacheLease lease(*program_);
  return search(*program_, haystack, start, false, lease);
}

bool Regex::replace_all(std::string_view haystack, std::string_view replacement, std::string& out) const {
  CacheLease lease(*program_);
  // Written straight into `out` (its storage reused) from the first match
  // on; until then `out` is untouched.
  std::string& result = out;
  bool any = false;
  std::size_t start = 0, copied = 0;
  std::optional<std::size_t> last_end;
  for (;;) {
    auto m = search(*program_, haystack, start, false, lease);
    if (!m) break;
    if (m->start == m->end && last_end && m->end == *last_end) {
      // An empty match right where the previous one ended is skipped; the
      // search resumes one byte further.
      ++start;
      if (start > haystack.size()) break;
      m = search(*program_, haystack, start, false, lease);
      if (!m) break;
    }
    if (!any) result.clear();
    any = true;
    result.append(haystack.data() + copied, m->start - copied);
    result.append(replacement);
    copied = m->end;
    start = m->end;
    last_end = m->end;
  }
  if (!any) return false;
  result.append(haystack.data() + copied, haystack.size() - copied);
  return true;
}

}  // namespace talvern::regex
