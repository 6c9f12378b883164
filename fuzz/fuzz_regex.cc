// Fuzz target: the pattern engine. The first line of the input is a pattern,
// the rest a haystack. Compiling must always answer; for a pattern that
// compiles, the search answers must agree with one another: is_match with
// find_at, every span on character boundaries and in order, replace_all
// consistent with the iteration of find_at.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "regex/regex.h"
#include "unicode/utf8.h"

using namespace talvern;

namespace {

bool boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || !utf8::is_continuation(static_cast<unsigned char>(s[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t split = in.find('\n');
  const std::string_view pattern = in.substr(0, split);
  if (!utf8::is_valid(pattern)) return 0;
  auto re = regex::Regex::compile(pattern);
  if (!re) return 0;
  std::string_view hay = split == std::string_view::npos ? std::string_view() : in.substr(split + 1);
  if (!utf8::is_valid(hay)) return 0;

  const auto first = re->find_at(hay, 0);
  if (re->is_match(hay) != first.has_value()) abort();

  // The iteration rule, spelled out, against replace_all.
  std::string expected;
  std::size_t start = 0, copied = 0;
  bool have_last = false;
  std::size_t last_end = 0, count = 0;
  while (start <= hay.size()) {
    auto m = re->find_at(hay, start);
    if (!m) break;
    if (m->start < start || m->end < m->start || m->end > hay.size()) abort();
    if (!boundary(hay, m->start) || !boundary(hay, m->end)) abort();
    if (m->start == m->end && have_last && m->end == last_end) {
      start += 1;
      continue;
    }
    expected.append(hay.substr(copied, m->start - copied));
    expected.append("<>");
    copied = m->end;
    start = last_end = m->end;
    have_last = true;
    if (++count > hay.size() + 1) abort();
  }
  expected.append(hay.substr(copied));
  std::string out = "untouched";
  const bool replaced = re->replace_all(hay, "<>", out);
  if (replaced != (count > 0)) abort();
  if (replaced && out != expected) abort();
  if (!replaced && out != "untouched") abort();
  return 0;
}
