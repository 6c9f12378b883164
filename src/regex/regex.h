// The pattern engine's public face. A Regex is compiled once and is then
// immutable: any number of threads may search it at the same time; scratch
// space is per call or per thread and never locked by the caller.
// Searches run in time linear in the haystack for every pattern.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvern::regex {

enum class ErrorKind {
  Syntax,            // any parse error: bad escape, unclosed group, look-around...
  NestLimit,         // groups/classes/repetitions nested deeper than 250
  PropertyNotFound,  // unknown \p{...} name
  ValueNotFound,     // known property, unknown value
  UnicodeNotAllowed, // a Unicode construct under (?-u)
  InvalidUtf8,       // (?-u) pattern that could match invalid UTF-8
  SizeLimit,         // compiled form above the 10 MiB cap
};

struct Error {
  ErrorKind kind;
  std::size_t offset;  // byte offset in the pattern where the problem was found
  std::string message;
};

struct Span {
  std::size_t start;
  std::size_t end;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Program;  // the compiled form and its engines (internal)

class Regex {
 public:
  static Result<Regex, Error> compile(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // Is there a match anywhere in `haystack`?
  bool is_match(std::string_view haystack) const;

  // The leftmost-first match starting at or after byte `start`. Assertions
  // see the whole haystack; empty matches never split a UTF-8 character.
  std::optional<Span> find_at(std::string_view haystack, std::size_t start) const;

  // Replaces every match of the dialect's iteration (non-overlapping,
  // leftmost-first; an empty match right after the previous match is
  // skipped) by `replacement`, inserted literally. When nothing matches it
  // returns false and leaves `out` untouched; otherwise `out` receives the
  // whole rewritten text (its previous content is replaced, its storage
  // reused). `out` must not alias `haystack`.
  bool replace_all(std::string_view haystack, std::string_view replacement,
                   std::string& out) const;

 private:
  explicit Regex(std::unique_ptr<const Program> program);
  std::unique_ptr<const Program> program_;
};

}  // namespace talvern::regex
