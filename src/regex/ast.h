// The abstract syntax tree of a pattern, exactly as written: the parser's
// output and the translator's input. Nodes live in one flat arena and refer
// to their children by index, so a tree of any depth is built, inspected and
// destroyed without recursion. Children are always created before their
// parent, so a node's index is larger than any of its children's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvern::regex {

// Flag bits as they appear in `(?flags)` and `(?flags:...)`.
enum Flag : std::uint8_t {
  kFlagCaseInsensitive = 1 << 0,  // i
  kFlagMultiLine = 1 << 1,        // m
  kFlagDotAll = 1 << 2,           // s
  kFlagCrlf = 1 << 3,             // R
  kFlagSwapGreed = 1 << 4,        // U
  kFlagUnicode = 1 << 5,          // u
  kFlagVerbose = 1 << 6,          // x
};

enum class AssertKind : std::uint8_t {
  LineStart,       // ^ (its meaning depends on the m and R flags)
  LineEnd,         // $
  TextStart,       // \A
  TextEnd,         // \z
  WordBoundary,    // \b
  NotWordBoundary, // \B
  WordStart,       // \b{start}, \<
  WordEnd,         // \b{end}, \>
  WordStartHalf,   // \b{start-half}
  WordEndHalf,     // \b{end-half}
};

enum class PerlKind : std::uint8_t { Digit, Space, Word };

enum class AsciiKind : std::uint8_t {
  Alnum, Alpha, Ascii, Blank, Cntrl, Digit, Graph, Lower, Print, Punct, Space,
  Upper, Word, Xdigit,
};

enum class SetOp : std::uint8_t { Intersection, Difference, SymmetricDifference };

enum class NodeKind : std::uint8_t {
  Empty,        // matches the empty string
  Literal,      // one character: `c`; `hex_byte` when written \xHH
  Dot,
  Assertion,    // `assertion`
  Perl,         // \d \s \w (negated: \D \S \W), inside or outside brackets
  Property,     // \p / \P: `name`, `value` (when `has_value`), `negated`
  Bracketed,    // [...]: kids[0] is the body set, `negated`
  Repetition,   // kids[0] repeated min..max (`unbounded`), `lazy` when `?`-suffixed
  Group,        // kids[0]; `flags_on` / `flags_off` apply inside
  Alternation,  // kids in priority order
  Concat,       // two or more kids
  SetFlags,     // (?flags): applies to the rest of the enclosing group
  // Only inside brackets:
  ClassRange,   // c..c2 (hex_byte / hex_byte2 for \xHH ends)
  ClassAscii,   // [:name:] / [:^name:]
  ClassUnion,   // any number of kids (zero is the empty set)
  ClassOp,      // kids[0] op kids[1]
};

struct Node {
  NodeKind kind = NodeKind::Empty;
  std::size_t offset = 0;  // byte offset in the pattern
  char32_t c = 0;
  char32_t c2 = 0;
  bool hex_byte = false;
  bool hex_byte2 = false;
  bool negated = false;
  bool lazy = false;
  bool unbounded = false;
  bool has_value = false;
  AssertKind assertion = AssertKind::TextStart;
  PerlKind perl = PerlKind::Digit;
  AsciiKind ascii = AsciiKind::Alnum;
  SetOp op = SetOp::Intersection;
  std::uint8_t flags_on = 0;
  std::uint8_t flags_off = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::string name;   // property name
  std::string value;  // property value
  std::vector<std::uint32_t> kids;
};

struct Ast {
  std::vector<Node> nodes;
  std::uint32_t root = 0;
};

}  // namespace talvern::regex
