// Syntax tree to HIR: applies flags in their scopes, resolves classes to
// code-point ranges (set operations, Unicode properties through
// src/unicode, simple case folding), and enforces what `(?-u)` allows in a
// pattern whose matches must be valid UTF-8. Pure function, thread-safe.
#pragma once

#include "common/result.h"
#include "regex/ast.h"
#include "regex/hir.h"
#include "regex/regex.h"

namespace talvern::regex {

Result<Hir, Error> translate(const Ast& ast);

}  // namespace talvern::regex
