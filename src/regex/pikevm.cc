// The PikeVM.
//
// All threads advance over the haystack in lock step, one byte at a time.
// The current list holds, in priority order, the NFA states reachable at
// the current position together with the position where that thread began;
// each state appears at most once per position (the first, highest-priority
// path to it wins), which bounds the work per byte by the number of states
// and makes the whole search linear in the haystack. A new thread for the
// start state is added at each character boundary at lowest priority, until
// a match is found; when a thread reaches the match state, every thread of
// lower priority is dropped, and the search ends when no thread of higher
// priority remains. Epsilon closures use an explicit stack.
//
// Limits: captures are not tracked (only the overall span), and the cost
// per byte grows with the NFA; faster engines are expected to sit in front.
#include "regex/pikevm.h"

#include <utility>

#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace talvern::regex {
namespace {

bool is_ascii_word(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

bool ascii_word_before(std::string_view h, std::size_t at) {
  return at > 0 && is_ascii_word(static_cast<unsigned char>(h[at - 1]));
}
bool ascii_word_after(std::string_view h, std::size_t at) {
  return at < h.size() && is_ascii_word(static_cast<unsigned char>(h[at]));
}

bool unicode_word_before(std::string_view h, std::size_t at) {
  if (at == 0) return false;
  const auto last = static_cast<unsigned char>(h[at - 1]);
  if (last < 0x80) return is_ascii_word(last);
  std::size_t i = at - 1;
  while (i > 0 && at - i < 4 && utf8::is_continuation(static_cast<unsigned char>(h[i]))) --i;
  char32_t cp = 0;
  const std::size_t len = utf8::decode(h, i, cp);
  return len != 0 && i + len == at && unicode::is_word_char(cp);
}
bool unicode_word_after(std::string_view h, std::size_t at) {
  if (at >= h.size()) return false;
  const auto b = static_cast<unsigned char>(h[at]);
  if (b < 0x80) return is_ascii_word(b);
  char32_t cp = 0;
  return utf8::decode(h, at, cp) != 0 && unicode::is_word_char(cp);
}

bool is_char_boundary(std::string_view h, std::size_t at) {
  return at >= h.size() || !utf8::is_continuation(static_cast<unsigned char>(h[at]));
}

}  // namespace

bool look_matches(LookKind look, std::string_view h, std::size_t at) {
  const std::size_t n = h.size();
  switch (look) {
    case LookKind::Start: return at == 0;
    case LookKind::End: return at == n;
    case LookKind::StartLf: return at == 0 || h[at - 1] == '\n';
    case LookKind::EndLf: return at == n || h[at] == '\n';
    case LookKind::StartCrlf:
      return at == 0 || h[at - 1] == '\n' || (h[at - 1] == '\r' && (at == n || h[at] != '\n'));
    case LookKind::EndCrlf:
      return at == n || h[at] == '\r' || (h[at] == '\n' && (at == 0 || h[at - 1] != '\r'));
    case LookKind::WordAscii: return ascii_word_before(h, at) != ascii_word_after(h, at);
    case LookKind::NotWordAscii: return ascii_word_before(h, at) == ascii_word_after(h, at);
    case LookKind::WordStartAscii: return !ascii_word_before(h, at) && ascii_word_after(h, at);
    case LookKind::WordEndAscii: return ascii_word_before(h, at) && !ascii_word_after(h, at);
    case LookKind::WordStartHalfAscii: return !ascii_word_before(h, at);
    case LookKind::WordEndHalfAscii: return !ascii_word_after(h, at);
    case LookKind::WordUnicode: return unicode_word_before(h, at) != unicode_word_after(h, at);
    case LookKind::NotWordUnicode: return unicode_word_before(h, at) == unicode_word_after(h, at);
    case LookKind::WordStartUnicode: return !unicode_word_before(h, at) && unicode_word_after(h, at);
    case LookKind::WordEndUnicode: return unicode_word_before(h, at) && !unicode_word_after(h, at);
    case LookKind::WordStartHalfUnicode: return !unicode_word_before(h, at);
    case LookKind::WordEndHalfUnicode: return !unicode_word_after(h, at);
  }
  return false;
}

void PikeCache::prepare(const Nfa& nfa) {
  const std::size_t n = nfa.states.size();
  if (current_.dense.size() >= n) return;
  for (List* l : {&current_, &next_}) {
    l->dense.resize(n);
    l->sparse.resize(n);
    l->start.resize(n);
  }
}

void PikeVm::add_closure(PikeCache& cache, PikeCache::List& list, StateId id, std::size_t thread_start,
                         std::string_view haystack, std::size_t at) const {
  auto& stack = cache.stack_;
  stack.push_back(id);
  while (!stack.empty()) {
    const StateId s = stack.back();
    stack.pop_back();
    if (list.contains(s)) continue;
    list.insert(s, thread_start);
    const State& st = nfa_.states[s];
    switch (st.kind) {
      case StateKind::Empty:
        stack.push_back(st.next);
        break;
      case StateKind::Look:
        if (look_matches(st.look, haystack, at)) stack.push_back(st.next);
        break;
      case StateKind::Union:
        for (std::uint32_t k = st.count; k-- > 0;) stack.push_back(nfa_.alternates[st.first + k]);
        break;
      default:
        break;
    }
  }
}

std::optional<Span> PikeVm::search(std::string_view haystack, std::size_t start, bool earliest,
                                   PikeCache& cache) const {
  const std::size_t n = haystack.size();
  if (start > n) return std::nullopt;
  PikeCache::List* cur = &cache.current_;
  PikeCache::List* nxt = &cache.next_;
  cur->size = 0;
  std::optional<Span> matched;
  const std::string_view prefix = nfa_.prefix;
  for (std::size_t at = start;; ++at) {
    if (!matched) {
      if (cur->size == 0) {
        // Nothing in flight: jump to where a match could begin.
        if (nfa_.anchored_start && at > 0) break;
        if (!prefix.empty()) {
          const std::size_t found = haystack.find(prefix, at);
          if (found == std::string_view::npos) break;
          at = found;
        } else if (nfa_.use_first_bytes) {
          while (at < n && !nfa_.first_bytes[static_cast<unsigned char>(haystack[at])]) ++at;
          if (at >= n) break;  // no empty match possible, so none at the end
        }
      }
      if ((!nfa_.anchored_start || at == 0) && is_char_boundary(haystack, at))
        add_closure(cache, *cur, nfa_.start, at, haystack, at);
    }
    if (cur->size == 0) {
      if (matched || at >= n) break;
      continue;
    }
    nxt->size = 0;
    const int byte = at < n ? static_cast<unsigned char>(haystack[at]) : -1;
    for (std::size_t i = 0; i < cur->size; ++i) {
      const StateId s = cur->dense[i];
      const State& st = nfa_.states[s];
      const std::size_t thread_start = cur->start[s];
      if (st.kind == StateKind::Match) {
        matched = Span{thread_start, at};
        if (earliest) return matched;
        break;  // lower-priority threads lose to this match
      }
      if (byte < 0) continue;
      if (st.kind == StateKind::ByteRange) {
        if (byte >= st.lo && byte <= st.hi) add_closure(cache, *nxt, st.next, thread_start, haystack, at + 1);
      } else if (st.kind == StateKind::Sparse) {
        for (std::uint32_t k = 0; k < st.count; ++k) {
          const Transition& t = nfa_.transitions[st.first + k];
          if (byte < t.lo) break;
          if (byte <= t.hi) {
            add_closure(cache, *nxt, t.next, thread_start, haystack, at + 1);
            break;
          }
        }
      }
    }
    std::swap(cur, nxt);
    if (at >= n) break;
  }
  return matched;
}

}  // namespace talvern::regex
