// Test helper: every match of a pattern under the iteration rule
// (non-overlapping, leftmost-first, an empty match right after the previous
// match skipped), built on Regex::find_at.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "regex/regex.h"

namespace talvern::regex::testing {

inline std::vector<Span> find_all(const Regex& re, std::string_view hay) {
  std::vector<Span> out;
  std::size_t start = 0;
  std::optional<std::size_t> last_end;
  for (;;) {
    auto m = re.find_at(hay, start);
    if (!m) break;
    if (m->start == m->end && last_end == m->end) {
      if (++start > hay.size()) break;
      m = re.find_at(hay, start);
      if (!m) break;
    }
    out.push_back(*m);
    start = last_end.emplace(m->end);
  }
  return out;
}

}  // namespace talvern::regex::testing
