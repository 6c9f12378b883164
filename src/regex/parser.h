// Pattern text to syntax tree. Reports every syntax error of the dialect
// and then checks the nest limit on the finished tree. Works with explicit
// stacks only, so hostile patterns (100,000 open parentheses) fail cleanly.
// Pure function: no shared state, safe from any thread.
#pragma once

#include <string_view>

#include "common/result.h"
#include "regex/ast.h"
#include "regex/regex.h"

namespace talvern::regex {

inline constexpr unsigned kNestLimit = 250;

Result<Ast, Error> parse(std::string_view pattern);

}  // namespace talvern::regex
