// The public Regex: compilation pipeline (parse, translate, compile) and the
// search entry points. Engine choice lives here, in `search`: a pattern that
// is one plain literal is a substring search; everything else runs on the
// PikeVM. Scratch space belongs to the calling thread (one cache reused by
// every Regex searched on that thread), so a compiled Regex is never written
// after construction and no lock is taken.
#include "regex/regex.h"

#include "regex/compile.h"
#include "regex/parser.h"
#include "regex/pikevm.h"
#include "regex/translate.h"

namespace talvern::regex {

struct Program {
  Nfa nfa;
  std::optional<std::string> literal;  // the whole pattern is this text
};

namespace {

std::optional<Span> search(const Program& p, std::string_view haystack, std::size_t start, bool earliest,
                           PikeCache& cache) {
  if (start > haystack.size()) return std::nullopt;
  if (p.literal) {
    const std::size_t at = haystack.find(*p.literal, start);
    if (at == std::string_view::npos) return std::nullopt;
    return Span{at, at + p.literal->size()};
  }
  return PikeVm(p.nfa).search(haystack, start, earliest, cache);
}

// The calling thread's search scratch. Searches never nest, so one per
// thread suffices.
PikeCache& thread_cache(const Nfa& nfa) {
  thread_local PikeCache cache;
  cache.prepare(nfa);
  return cache;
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
  if (hir->kind == HirKind::Literal) program->literal = hir->bytes;
  return Regex(std::move(program));
}

bool Regex::is_match(std::string_view haystack) const {
  PikeCache& cache = thread_cache(program_->nfa);
  return search(*program_, haystack, 0, true, cache).has_value();
}

std::optional<Span> Regex::find_at(std::string_view haystack, std::size_t start) const {
  PikeCache& cache = thread_cache(program_->nfa);
  return search(*program_, haystack, start, false, cache);
}

bool Regex::replace_all(std::string_view haystack, std::string_view replacement, std::string& out) const {
  PikeCache& cache = thread_cache(program_->nfa);
  std::string result;
  bool any = false;
  std::size_t start = 0, copied = 0;
  std::optional<std::size_t> last_end;
  for (;;) {
    auto m = search(*program_, haystack, start, false, cache);
    if (!m) break;
    if (m->start == m->end && last_end && m->end == *last_end) {
      // An empty match right where the previous one ended is skipped; the
      // search resumes one byte further.
      ++start;
      if (start > haystack.size()) break;
      m = search(*program_, haystack, start, false, cache);
      if (!m) break;
    }
    any = true;
    result.append(haystack.data() + copied, m->start - copied);
    result.append(replacement);
    copied = m->end;
    start = m->end;
    last_end = m->end;
  }
  if (!any) return false;
  result.append(haystack.data() + copied, haystack.size() - copied);
  out = std::move(result);
  return true;
}

}  // namespace talvern::regex
