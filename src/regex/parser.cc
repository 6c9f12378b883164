// The parser: pattern text to the syntax tree of ast.h.
//
// It reads the pattern as code points, left to right, once. Groups and
// bracketed classes are handled with explicit stacks (a frame per open `(`
// and per open `[`), never by recursion, so the depth of the input only
// costs heap. Errors are reported at the first problem met, as syntax
// errors; the nest limit is checked afterwards over the finished tree.
// Property names are only collected here; the translator resolves them.
#include "regex/parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace talvern::regex {
namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
std::uint32_t hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Binary search for the last range starting at or before `c`; that range alone can hold `c`, so
// `rs` must be sorted and free of overlaps. If every range starts after `c`, or `rs` is empty,
// upper_bound gives begin() and the test ends before std::prev would step in front of the vector.
bool in_ranges(const unicode::Ranges& rs, char32_t c) {
  auto it = std::upper_bound(rs.begin(), rs.end(), c,
                             [](char32_t v, const unicode::Range& r) { return v < r.first; });
  return it != rs.begin() && std::prev(it)->last >= c;
}

// Capture names: a leading `_` or Alphabetic, then also `.`, `[`, `]` and
// Numeric (Nd, Nl, No) characters.
bool is_name_start(char32_t c) {
  if (c < 0x80) return c == '_' || is_ascii_alpha(c);
  // Built once, on the first non-ASCII name character, and shared by later parses. If the property
  // does not resolve the set is empty, so non-ASCII letters are refused in names while ASCII ones
  // keep working.
  static const unicode::Ranges alpha = [] {
    auto r = unicode::resolve_property("Alphabetic");
    return r ? r.value() : unicode::Ranges{};
  }();
  return in_ranges(alpha, c);
}
bool is_name_continue(char32_t c) {
  if (c < 0x80) return c == '_' || c == '.' || c == '[' || c == ']' || is_ascii_alpha(c) || is_ascii_digit(c);
  static const unicode::Ranges numeric = [] {
    auto r = unicode::resolve_property("N");
    return r ? r.value() : unicode::Ranges{};
  }();
  return is_name_start(c) || in_ranges(numeric, c);
}

// The match is exact and case-sensitive. nullopt is not an error: try_ascii_class then gives up
// and the `[` is read as an ordinary nested class.
std::optional<AsciiKind> ascii_kind(std::u32string_view name) {
  static constexpr std::pair<std::u32string_view, AsciiKind> kNames[] = {
      {U"alnum", AsciiKind::Alnum}, {U"alpha", AsciiKind::Alpha}, {U"ascii", AsciiKind::Ascii},
      {U"blank", AsciiKind::Blank}, {U"cntrl", AsciiKind::Cntrl}, {U"digit", AsciiKind::Digit},
      {U"graph", AsciiKind::Graph}, {U"lower", AsciiKind::Lower}, {U"print", AsciiKind::Print},
      {U"punct", AsciiKind::Punct}, {U"space", AsciiKind::Space}, {U"upper", AsciiKind::Upper},
      {U"word", AsciiKind::Word},   {U"xdigit", AsciiKind::Xdigit},
  };
  for (const auto& [n, k] : kNames)
    if (n == name) return k;
  return std::nullopt;
}

class Parser {
 public:
  // Decodes the whole pattern up front, so the rest of the parser can look ahead and compare by
  // code point, while `offs_` maps an index back to its byte offset for nodes and errors. Decoding
  // stops at the first invalid sequence, and run() refuses the pattern before anything reads the
  // shortened text.
  explicit Parser(std::string_view pattern) : pattern_size_(pattern.size()) {
    std::size_t i = 0;
    while (i < pattern.size()) {
      char32_t cp = 0;
      const std::size_t len = utf8::decode(pattern, i, cp);
      if (len == 0) {
        bad_utf8_ = true;
        break;
      }
      chars_.push_back(cp);
      offs_.push_back(i);
      i += len;
    }
    // One entry more than `chars_` has, so off() is valid at the end of the pattern too. For "aé"
    // `offs_` is 0, 1, 3. Errors raised at the end rely on this.
    offs_.push_back(pattern.size());
  }

  // Good for one call, since it moves the tree or the error out of the parser. Dereferencing
  // `err_` is valid because the passes return false through fail(), which leaves it set.
  Result<Ast, Error> run() {
    if (bad_utf8_) return make_err(Error{ErrorKind::Syntax, 0, "pattern is not valid UTF-8"});
    if (!parse_all()) return make_err(std::move(*err_));
    if (!check_depth()) return make_err(std::move(*err_));
    return std::move(ast_);
  }

 private:
  // Saved state of one nesting level. The bottom frame stands for the whole pattern, so a stack of
  // size 1 means no group is open. `branches` holds the alternatives finished so far at this
  // level, while `outer_concat` is the enclosing sequence, parked until the group closes.
  // `outer_verbose` undoes a verbose change made inside the group.
  struct GroupFrame {
    std::vector<std::uint32_t> outer_concat;
    std::vector<std::uint32_t> branches;
    bool has_alternation = false;
    bool outer_verbose = false;
    std::uint8_t on = 0;
    std::uint8_t off = 0;
    std::size_t offset = 0;
  };
  // State of one open `[`. `items` collects the members since the last set operator; `lhs` is
  // everything before that operator, already folded into one node, and means something only while
  // `has_lhs` is set, as does `op`.
  struct ClassFrame {
    std::size_t offset = 0;
    bool negated = false;
    std::vector<std::uint32_t> items;
    bool has_lhs = false;
    std::uint32_t lhs = 0;
    SetOp op = SetOp::Intersection;
  };

  bool eof() const { return pos_ >= chars_.size(); }
  // Requires !eof(); use at() to look at a position that may lie past the end.
  char32_t ch() const { return chars_[pos_]; }
  std::size_t off() const { return offs_[pos_]; }
  std::optional<char32_t> at(std::size_t i) const {
    if (i < chars_.size()) return chars_[i];
    return std::nullopt;
  }

  static bool is_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13);
    return unicode::is_white_space(c);
  }

  // Index of the first character at or after `i` that verbose mode does not
  // skip (whitespace and `#` comments).
  std::size_t skip_from(std::size_t i) const {
    // Returns a position without moving `pos_`, so callers can look past blanks and still back
    // out. A comment stops at its newline, which the next round skips as whitespace.
    if (!verbose_) return i;
    while (i < chars_.size()) {
      if (is_space(chars_[i])) {
        ++i;
      } else if (chars_[i] == '#') {
        while (i < chars_.size() && chars_[i] != '\n') ++i;
      } else {
        break;
      }
    }
    return i;
  }
  void skip_space() { pos_ = skip_from(pos_); }

  // Keeps the first error and ignores later ones. It returns false so that a parse method can
  // report and leave in a single return statement.
  bool fail(ErrorKind kind, std::size_t offset, const char* message) {
    if (!err_) err_ = Error{kind, offset, message};
    return false;
  }
  bool syntax(std::size_t offset, const char* message) {
    return fail(ErrorKind::Syntax, offset, message);
  }

  // Appends to the arena and returns the node's index. Children have to be added before their
  // parent, because check_depth reads their depths in index order. Adding may reallocate the
  // arena, so hold indices across a call, not references to nodes.
  std::uint32_t add(Node n) {
    ast_.nodes.push_back(std::move(n));
    return static_cast<std::uint32_t>(ast_.nodes.size() - 1);
  }
  std::uint32_t leaf(NodeKind kind, std::size_t offset) {
    Node n;
    n.kind = kind;
    n.offset = offset;
    return add(std::move(n));
  }
  std::uint32_t literal(char32_t c, std::size_t offset, bool hex_byte = false) {
    Node n;
    n.kind = NodeKind::Literal;
    n.offset = offset;
    n.c = c;
    n.hex_byte = hex_byte;
    return add(std::move(n));
  }

  // A sequence of one is returned as it is, so a Concat node has at least two kids, and an empty
  // one becomes an Empty leaf placed at `offset`. In the one-item case `items` is left filled, so
  // a caller that goes on using the vector must clear or overwrite it.
  std::uint32_t finish_concat(std::vector<std::uint32_t>& items, std::size_t offset) {
    if (items.empty()) return leaf(NodeKind::Empty, offset);
    if (items.size() == 1) return items[0];
    Node n;
    n.kind = NodeKind::Concat;
    n.offset = ast_.nodes[items[0]].offset;
    n.kids = std::move(items);
    items.clear();
    return add(std::move(n));
  }
  // Closes the last branch and joins it with those stored at each `|`. `a|b|` has two stored
  // branches and an empty third, giving an Alternation of a, b and Empty. Without a `|` the
  // sequence itself is the result and no extra node is made.
  std::uint32_t finish_frame(GroupFrame& f, std::vector<std::uint32_t>& concat, std::size_t offset) {
    const std::uint32_t last = finish_concat(concat, offset);
    if (!f.has_alternation) return last;
    f.branches.push_back(last);
    Node n;
    n.kind = NodeKind::Alternation;
    n.offset = f.offset;
    n.kids = std::move(f.branches);
    return add(std::move(n));
  }

  // `concat` is the sequence being built at the innermost open level; the enclosing ones wait in
  // the frames. For `a(b|c)d` the arena fills as a=0, b=1, c=2, Alternation=3, Group=4, d=5 and
  // Concat=6 with kids 0, 4 and 5, which becomes the root.
  bool parse_all() {
    std::vector<GroupFrame> stack(1);
    std::vector<std::uint32_t> concat;
    for (;;) {
      skip_space();
      if (eof()) break;
      const std::size_t here = off();
      switch (ch()) {
        case '(':
          if (!open_group(stack, concat)) return false;
          break;
        case ')': {
          if (stack.size() == 1) return syntax(here, "unopened group");
          ++pos_;
          GroupFrame f = std::move(stack.back());
          stack.pop_back();
          // The body must be finished while `concat` still holds the group's last branch; after
          // that the enclosing sequence replaces it and receives the group as one item.
          const std::uint32_t body = finish_frame(f, concat, here);
          Node g;
          g.kind = NodeKind::Group;
          g.offset = f.offset;
          g.flags_on = f.on;
          g.flags_off = f.off;
          g.kids = {body};
          concat = std::move(f.outer_concat);
          concat.push_back(add(std::move(g)));
          // Ends the reach of any `x` set inside the group, either by `(?x:` or by a bare `(?x)`
          // in its body.
          verbose_ = f.outer_verbose;
          break;
        }
        case '|':
          ++pos_;
          stack.back().branches.push_back(finish_concat(concat, here));
          stack.back().has_alternation = true;
          concat.clear();
          break;
        case '[': {
          std::uint32_t cls = 0;
          if (!parse_class(cls)) return false;
          concat.push_back(cls);
          break;
        }
        case '?':
        case '*':
        case '+':
          if (!parse_repetition_op(concat)) return false;
          break;
        case '{':
          if (!parse_counted(concat)) return false;
          break;
        case '.':
          ++pos_;
          concat.push_back(leaf(NodeKind::Dot, here));
          break;
        case '^':
        case '$': {
          Node n;
          n.kind = NodeKind::Assertion;
          n.offset = here;
          n.assertion = ch() == '^' ? AssertKind::LineStart : AssertKind::LineEnd;
          ++pos_;
          concat.push_back(add(std::move(n)));
          break;
        }
        case '\\': {
          std::uint32_t e = 0;
          if (!parse_escape(false, e)) return false;
          concat.push_back(e);
          break;
        }
        // `]` and `}` have no case of their own, so outside a class they stand for themselves.
        default:
          concat.push_back(literal(ch(), here));
          ++pos_;
          break;
      }
    }
    // The innermost unclosed group is the one reported: for `(a(b` the offset is 2.
    if (stack.size() > 1) return syntax(stack.back().offset, "unclosed group");
    ast_.root = finish_frame(stack.back(), concat, pattern_size_);
    return true;
  }

  // Handles what follows a `(`. A capture, a plain group and a `(?flags:` group push a frame and
  // park the current sequence; `(?flags)` pushes nothing and adds a SetFlags node to the current
  // sequence, so it applies from there on.
  bool open_group(std::vector<GroupFrame>& stack, std::vector<std::uint32_t>& concat) {
    const std::size_t start = off();
    ++pos_;
    skip_space();
    if (eof()) return syntax(start, "unclosed group");
    GroupFrame f;
    f.offset = start;
    f.outer_verbose = verbose_;
    if (ch() == '?') {
      // `pos_` is on the `?`. Look-behind has to be ruled out before the name test, since `(?<=`
      // would otherwise be taken for a capture whose name begins with `=`.
      const auto c1 = at(pos_ + 1), c2 = at(pos_ + 2);
      if (c1 == U'=' || c1 == U'!' || (c1 == U'<' && (c2 == U'=' || c2 == U'!')))
        return syntax(start, "look-around is not supported");
      if (c1 == U'<' || (c1 == U'P' && c2 == U'<')) {
        // Steps over `?<` (2) or `?P<` (3), so that parse_capture_name starts on the first
        // character of the name.
        pos_ += c1 == U'<' ? 2 : 3;
        if (!parse_capture_name(start)) return false;
      } else {
        ++pos_;
        std::uint8_t on = 0, off_flags = 0;
        bool terminated_by_paren = false;
        if (!parse_flags(on, off_flags, terminated_by_paren)) return false;
        if (terminated_by_paren) {
          // `(?)` sets no flags, so its `?` is reported as a repetition operator with nothing to
          // repeat.
          if (on == 0 && off_flags == 0) return syntax(start, "repetition operator missing expression");
          Node n;
          n.kind = NodeKind::SetFlags;
          n.offset = start;
          n.flags_on = on;
          n.flags_off = off_flags;
          concat.push_back(add(std::move(n)));
          apply_verbose(on, off_flags);
          return true;
        }
        f.on = on;
        f.off = off_flags;
        apply_verbose(on, off_flags);
      }
    }
    // The frame takes the enclosing sequence, and the group's body starts from an empty one. This
    // has to wait until the flags are read, because the bare-flags form returns early and still
    // needs `concat` in place.
    f.outer_concat = std::move(concat);
    concat.clear();
    stack.push_back(std::move(f));
    return true;
  }

  // Verbose is the one flag that changes how the following text is read, so it takes effect at
  // once; the others are just recorded in the nodes. Both bits cannot be set together, as
  // parse_flags refuses a flag given twice.
  void apply_verbose(std::uint8_t on, std::uint8_t off_flags) {
    if (on & kFlagVerbose) verbose_ = true;
    if (off_flags & kFlagVerbose) verbose_ = false;
  }

  // Validates the name and records it for the duplicate check; no node is built from it.
  // Whitespace is not skipped, not even in verbose mode, so a blank inside the name is refused as
  // an invalid character. Uniqueness holds over the whole pattern, so `(?<a>x)|(?<a>y)` is an
  // error.
  bool parse_capture_name(std::size_t group_start) {
    const std::size_t name_start = off();
    std::u32string name;
    while (!eof() && ch() != '>') {
      name.push_back(ch());
      ++pos_;
    }
    if (eof()) return syntax(group_start, "unclosed capture group name");
    if (name.empty()) return syntax(name_start, "empty capture group name");
    if (!is_name_start(name[0])) return syntax(name_start, "invalid capture group character");
    for (char32_t c : name)
      if (!is_name_continue(c)) return syntax(name_start, "invalid capture group character");
    if (!names_.insert(std::move(name)).second) return syntax(name_start, "duplicate capture group name");
    ++pos_;  // '>'
    return true;
  }

  // Reads up to and including the closing `:` or `)`. Flags before a `-` go to `on`, those after
  // it to `off_flags`: `i-s` turns i on and s off. `seen` spans both sides, so `i-i` is a
  // duplicate. `dangling` stays true until a flag follows the `-`, which rejects `(?i-)`.
  bool parse_flags(std::uint8_t& on, std::uint8_t& off_flags, bool& by_paren) {
    bool negating = false, dangling = false;
    std::size_t dash_at = 0;
    std::uint8_t seen = 0;
    for (;;) {
      if (eof()) return syntax(offs_[pos_], "expected flag but got end of pattern");
      const char32_t c = ch();
      if (c == ':' || c == ')') {
        by_paren = c == ')';
        break;
      }
      if (c == '-') {
        if (negating) return syntax(off(), "repeated negation in flags");
        negating = dangling = true;
        dash_at = off();
      } else {
        std::uint8_t bit = 0;
        switch (c) {
          case 'i': bit = kFlagCaseInsensitive; break;
          case 'm': bit = kFlagMultiLine; break;
          case 's': bit = kFlagDotAll; break;
          case 'R': bit = kFlagCrlf; break;
          case 'U': bit = kFlagSwapGreed; break;
          case 'u': bit = kFlagUnicode; break;
          case 'x': bit = kFlagVerbose; break;
          default: return syntax(off(), "unrecognised flag");
        }
        if (seen & bit) return syntax(off(), "duplicate flag");
        seen |= bit;
        (negating ? off_flags : on) |= bit;
        dangling = false;
      }
      ++pos_;
    }
    if (dangling) return syntax(dash_at, "dangling flag negation");
    ++pos_;  // ':' or ')'
    return true;
  }

  // Removes the last item of the sequence so the repetition can take its place. There is none at
  // the start of the pattern or right after `(` or `|`, and a SetFlags node matches no text, so
  // `(?i)*` is refused. An earlier repetition is a valid operand: `a**` nests two.
  bool take_operand(std::vector<std::uint32_t>& concat, std::size_t here, std::uint32_t& operand) {
    if (concat.empty() || ast_.nodes[concat.back()].kind == NodeKind::SetFlags)
      return syntax(here, "repetition operator missing expression");
    operand = concat.back();
    concat.pop_back();
    return true;
  }

  // When `unbounded` is set, `max` carries no meaning: `*` and `+` pass 0, and `{3,}` passes 3.
  void push_repetition(std::vector<std::uint32_t>& concat, std::uint32_t operand, std::size_t here,
                       std::uint32_t min, std::uint32_t max, bool unbounded, bool lazy) {
    Node n;
    n.kind = NodeKind::Repetition;
    n.offset = here;
    n.min = min;
    n.max = max;
    n.unbounded = unbounded;
    n.lazy = lazy;
    n.kids = {operand};
    concat.push_back(add(std::move(n)));
  }

  bool parse_repetition_op(std::vector<std::uint32_t>& concat) {
    const std::size_t here = off();
    const char32_t op = ch();
    std::uint32_t operand = 0;
    if (!take_operand(concat, here, operand)) return false;
    ++pos_;
    // A lazy `?` must follow directly, even in verbose mode.
    const bool lazy = !eof() && ch() == '?';
    if (lazy) ++pos_;
    if (op == '*') push_repetition(concat, operand, here, 0, 0, true, lazy);
    else if (op == '+') push_repetition(concat, operand, here, 1, 0, true, lazy);
    else push_repetition(concat, operand, here, 0, 1, false, lazy);
    return true;
  }

  // Whitespace around a count is allowed in every mode; between the digits
  // only in verbose mode.
  bool parse_decimal(std::uint32_t& value) {
    while (!eof() && is_space(ch())) ++pos_;
    const std::size_t start = off();
    std::uint64_t v = 0;
    bool any = false, overflow = false;
    while (!eof() && is_ascii_digit(ch())) {
      any = true;
      v = v * 10 + (ch() - '0');
      // Pins the value just above the 32-bit limit. The next v * 10 + digit then fits in 64 bits
      // however many digits follow, so a long count cannot wrap around to a small valid one.
      // 4294967295 is accepted and 4294967296 is not.
      if (v > 0xFFFFFFFFull) overflow = true, v = 0xFFFFFFFFull + 1;
      ++pos_;
      // Does nothing outside verbose mode, so there `{1 0}` ends its number at 1 and fails for
      // want of `}`, while under `x` it means 10.
      skip_space();
    }
    if (!any) return syntax(start, "repetition quantifier expects a valid decimal");
    if (overflow) return syntax(start, "decimal literal invalid");
    while (!eof() && is_space(ch())) ++pos_;
    value = static_cast<std::uint32_t>(v);
    return true;
  }

  // Accepts `{n}`, `{n,}` and `{n,m}`. The lower bound is required, so `{,5}` fails in
  // parse_decimal. `max` starts as a copy of `min`, which is already right for `{n}`.
  bool parse_counted(std::vector<std::uint32_t>& concat) {
    const std::size_t here = off();
    std::uint32_t operand = 0;
    if (!take_operand(concat, here, operand)) return false;
    ++pos_;
    skip_space();
    if (eof()) return syntax(here, "unclosed counted repetition");
    std::uint32_t min = 0, max = 0;
    if (!parse_decimal(min)) return false;
    max = min;
    bool unbounded = false;
    if (!eof() && ch() == ',') {
      ++pos_;
      skip_space();
      if (eof()) return syntax(here, "unclosed counted repetition");
      if (ch() == '}') {
        unbounded = true;
      } else if (!parse_decimal(max)) {
        return false;
      }
    }
    if (eof() || ch() != '}') return syntax(here, "unclosed counted repetition");
    ++pos_;
    // Unlike after `*`, `+` and `?`, blanks may come before the lazy mark here: in verbose mode
    // `a{2} ?` is a lazy repetition.
    skip_space();
    const bool lazy = !eof() && ch() == '?';
    if (lazy) ++pos_;
    if (!unbounded && min > max) return syntax(here, "invalid counted repetition range");
    push_repetition(concat, operand, here, min, max, unbounded, lazy);
    return true;
  }

  // `pos_` is on the backslash on entry and past the whole escape on success. `in_class` affects
  // the assertions alone, which match a position and so cannot be members of a class.
  bool parse_escape(bool in_class, std::uint32_t& out) {
    const std::size_t start = off();
    ++pos_;
    if (eof()) return syntax(start, "incomplete escape sequence");
    const char32_t c = ch();
    auto assertion = [&](AssertKind k) {
      if (in_class) return syntax(start, "invalid escape sequence in class");
      ++pos_;
      Node n;
      n.kind = NodeKind::Assertion;
      n.offset = start;
      n.assertion = k;
      out = add(std::move(n));
      return true;
    };
    auto lit = [&](char32_t v) {
      ++pos_;
      out = literal(v, start);
      return true;
    };
    switch (c) {
      case 'x':
      case 'u':
      case 'U':
        // `pos_` stays on the letter here and for `p` and `P`, because the callee reads it again
        // to choose the digit count or the negation.
        return parse_hex(start, out);
      case 'p':
      case 'P':
        return parse_property(start, out);
      case 'd':
      case 's':
      case 'w':
      case 'D':
      case 'S':
      case 'W': {
        Node n;
        n.kind = NodeKind::Perl;
        n.offset = start;
        n.negated = c == 'D' || c == 'S' || c == 'W';
        n.perl = (c == 'd' || c == 'D') ? PerlKind::Digit : (c == 's' || c == 'S') ? PerlKind::Space : PerlKind::Word;
        ++pos_;
        out = add(std::move(n));
        return true;
      }
      case 'a': return lit(7);
      case 'f': return lit(12);
      case 't': return lit(9);
      case 'n': return lit(10);
      case 'r': return lit(13);
      case 'v': return lit(11);
      case 'A': return assertion(AssertKind::TextStart);
      case 'z': return assertion(AssertKind::TextEnd);
      case 'B': return assertion(AssertKind::NotWordBoundary);
      case '<': return assertion(AssertKind::WordStart);
      case '>': return assertion(AssertKind::WordEnd);
      case 'b':
        // The assertion node must exist first: parse_special_word_boundary changes its kind
        // through the index in `out`. Inside a class this call fails and the brace is not looked
        // at.
        if (!assertion(AssertKind::WordBoundary)) return false;
        return parse_special_word_boundary(start, out);
      default:
        break;
    }
    if (is_ascii_digit(c)) return syntax(start, "backreferences are not supported");
    // Any other ASCII character that is not a letter or digit stands for itself, blanks included,
    // which is how verbose mode writes a literal space. Unknown letters are errors, so a mistyped
    // escape is not silently taken as text.
    if (c < 0x80 && !is_ascii_alpha(c)) return lit(c);
    return syntax(start, "unrecognised escape sequence");
  }

  // After `\b`: `{` followed by a letter or `-` opens \b{start}, \b{end},
  // \b{start-half} or \b{end-half}; any other `{` is a counted repetition.
  bool parse_special_word_boundary(std::size_t start, std::uint32_t& out) {
    if (eof() || ch() != '{') return true;
    const std::size_t first = skip_from(pos_ + 1);
    if (first >= chars_.size()) return syntax(start, "special word boundary is missing its name");
    auto name_char = [](char32_t c) { return is_ascii_alpha(c) || c == '-'; };
    // `pos_` has not moved yet, so returning here leaves the `{` to the main loop: `\b{2}` becomes
    // a counted repetition of the assertion.
    if (!name_char(chars_[first])) return true;
    pos_ = first;
    std::string name;
    while (!eof() && name_char(ch())) {
      name.push_back(static_cast<char>(ch()));
      ++pos_;
      skip_space();
    }
    if (eof() || ch() != '}') return syntax(start, "unclosed special word boundary");
    ++pos_;
    AssertKind k;
    if (name == "start") k = AssertKind::WordStart;
    else if (name == "end") k = AssertKind::WordEnd;
    else if (name == "start-half") k = AssertKind::WordStartHalf;
    else if (name == "end-half") k = AssertKind::WordEndHalf;
    else return syntax(start, "unrecognised special word boundary");
    ast_.nodes[out].assertion = k;
    return true;
  }

  // `pos_` is on the x, u or U. With braces any number of digits is read up to `}`; without them
  // exactly 2, 4 or 8 are required.
  bool parse_hex(std::size_t start, std::uint32_t& out) {
    const char32_t form = ch();
    ++pos_;
    skip_space();
    if (eof()) return syntax(start, "incomplete escape sequence");
    std::u32string digits;
    const bool braced = ch() == '{';
    if (braced) {
      ++pos_;
      skip_space();
      while (!eof() && ch() != '}') {
        if (!is_hex(ch())) return syntax(off(), "invalid hexadecimal digit");
        digits.push_back(ch());
        ++pos_;
        skip_space();
      }
      if (eof()) return syntax(start, "incomplete escape sequence");
      if (digits.empty()) return syntax(start, "empty hexadecimal literal");
      ++pos_;
    } else {
      const int width = form == 'x' ? 2 : form == 'u' ? 4 : 8;
      for (int i = 0; i < width; ++i) {
        if (eof()) return syntax(start, "incomplete escape sequence");
        if (!is_hex(ch())) return syntax(off(), "invalid hexadecimal digit");
        digits.push_back(ch());
        ++pos_;
        if (i + 1 < width) skip_space();
      }
    }
    // Leading zeros are dropped before the length test, keeping at least one digit so that zero
    // itself works. `\x{0000000041}` has ten digits, eight of them dropped, and gives 0x41. At
    // most eight remain, which fit 32 bits, so the loop below cannot overflow.
    std::size_t first = 0;
    while (first + 1 < digits.size() && digits[first] == '0') ++first;
    if (digits.size() - first > 8) return syntax(start, "hexadecimal literal is not a Unicode scalar value");
    std::uint32_t v = 0;
    for (std::size_t i = first; i < digits.size(); ++i) v = v * 16 + hex_value(digits[i]);
    // Surrogates and values above 0x10FFFF are not scalar values and have no UTF-8 encoding.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
      return syntax(start, "hexadecimal literal is not a Unicode scalar value");
    // Only the two-digit \xHH form names a byte under (?-u); the braced and
    // \u forms always name a code point.
    out = literal(v, start, form == 'x' && !braced);
    return true;
  }

  // Reads `\pL`, `\p{name}` and the forms with a value; whether the property exists is not checked
  // here. In the one-letter form the name is the single next character, whatever it is except a
  // backslash.
  bool parse_property(std::size_t start, std::uint32_t& out) {
    Node n;
    n.kind = NodeKind::Property;
    n.offset = start;
    n.negated = ch() == 'P';
    ++pos_;
    skip_space();
    if (eof()) return syntax(start, "incomplete escape sequence");
    std::string text;
    if (ch() == '{') {
      ++pos_;
      skip_space();
      while (!eof() && ch() != '}') {
        utf8::encode(ch(), text);
        ++pos_;
        skip_space();
      }
      if (eof()) return syntax(start, "incomplete escape sequence");
      ++pos_;
      // `!=` must be looked for first: splitting `a!=b` at the `=` would give the name `a!`.
      std::size_t split = text.find("!=");
      std::size_t skip = 2;
      if (split == std::string::npos) {
        skip = 1;
        split = text.find(':');
        if (split == std::string::npos) split = text.find('=');
      }
      if (split != std::string::npos) {
        n.name = text.substr(0, split);
        n.value = text.substr(split + skip);
        n.has_value = true;
        // `!=` negates on top of the letter, so `\P{a!=b}` cancels out and means the same as
        // `\p{a=b}`.
        if (skip == 2) n.negated = !n.negated;
      } else {
        n.name = std::move(text);
      }
    } else {
      if (ch() == '\\') return syntax(start, "invalid Unicode class");
      utf8::encode(ch(), n.name);
      ++pos_;
    }
    out = add(std::move(n));
    return true;
  }

  // ---- bracketed classes ----

  bool open_bracket(std::vector<ClassFrame>& frames, std::size_t outer) {
    ClassFrame f;
    f.offset = off();
    ++pos_;
    skip_space();
    if (eof()) return syntax(outer, "unclosed character class");
    if (ch() == '^') {
      f.negated = true;
      ++pos_;
      skip_space();
    }
    // Leading dashes are taken as literals before the main loop sees them; otherwise `[--a]` would
    // begin with a difference operator.
    while (!eof() && ch() == '-') {
      f.items.push_back(literal('-', off()));
      ++pos_;
      skip_space();
    }
    // A `]` in first place is a literal, so `[]a]` holds `]` and `a`, and `[]` alone is unclosed.
    // After leading dashes the rule no longer applies: `[-]` is a complete class.
    if (f.items.empty() && !eof() && ch() == ']') {
      f.items.push_back(literal(']', off()));
      ++pos_;
      skip_space();
    }
    frames.push_back(std::move(f));
    return true;
  }

  // One item stands for itself. With none, as on the right of `[a&&]`, the result is a ClassUnion
  // without kids. `items` is left empty in every case, so the frame can go on collecting the next
  // operand.
  std::uint32_t make_union(std::vector<std::uint32_t>& items, std::size_t offset) {
    if (items.size() == 1) {
      const std::uint32_t only = items[0];
      items.clear();
      return only;
    }
    Node n;
    n.kind = NodeKind::ClassUnion;
    n.offset = offset;
    n.kids = std::move(items);
    items.clear();
    return add(std::move(n));
  }

  std::uint32_t make_op(SetOp op, std::uint32_t lhs, std::uint32_t rhs, std::size_t offset) {
    Node n;
    n.kind = NodeKind::ClassOp;
    n.offset = offset;
    n.op = op;
    n.kids = {lhs, rhs};
    return add(std::move(n));
  }

  // `pos_` is on the `[` and moves only on success. When the text does not have the form
  // `[:name:]` or `[:^name:]`, or the name is unknown, the caller opens a nested class at the same
  // `[`, so `[[:foo:]]` is a class holding the characters `:`, `f` and `o`.
  std::optional<std::uint32_t> try_ascii_class() {
    std::size_t i = pos_ + 1;
    if (at(i) != U':') return std::nullopt;
    ++i;
    bool negated = false;
    if (at(i) == U'^') negated = true, ++i;
    const std::size_t name_start = i;
    while (i < chars_.size() && chars_[i] != ':') ++i;
    if (i >= chars_.size() || at(i + 1) != U']') return std::nullopt;
    const auto kind = ascii_kind(std::u32string_view(chars_.data() + name_start, i - name_start));
    if (!kind) return std::nullopt;
    Node n;
    n.kind = NodeKind::ClassAscii;
    n.offset = off();
    n.ascii = *kind;
    n.negated = negated;
    pos_ = i + 2;
    return add(std::move(n));
  }

  bool parse_class_prim(std::uint32_t& out) {
    if (ch() == '\\') return parse_escape(true, out);
    out = literal(ch(), off());
    ++pos_;
    return true;
  }

  // Reads one member: a single character, an escape or a range. Both bounds of a range must be
  // literals, so `[\d-z]` is refused, and equal bounds are allowed.
  bool parse_class_item(std::size_t outer, std::uint32_t& out) {
    const std::size_t start = off();
    std::uint32_t lo = 0;
    if (!parse_class_prim(lo)) return false;
    skip_space();
    if (eof()) return syntax(outer, "unclosed character class");
    if (ch() != '-') {
      out = lo;
      return true;
    }
    const std::size_t after = skip_from(pos_ + 1);
    // This dash does not make a range. Before `]` it is left for the next round, which reads it as
    // a literal, so `[a-]` holds `a` and `-`. In `[a--b]` it begins the difference operator.
    if (after >= chars_.size() || chars_[after] == ']' || chars_[after] == '-') {
      out = lo;
      return true;
    }
    pos_ = after;
    std::uint32_t hi = 0;
    if (!parse_class_prim(hi)) return false;
    // These references are taken after both bounds are parsed, since each parse adds a node and
    // may move the arena. What the range needs is copied out before add() runs again; the two
    // literal nodes stay in the arena with no parent.
    const Node& a = ast_.nodes[lo];
    const Node& b = ast_.nodes[hi];
    if (a.kind != NodeKind::Literal || b.kind != NodeKind::Literal)
      return syntax(start, "range bound must be a single character");
    if (a.c > b.c) return syntax(start, "invalid character class range");
    Node n;
    n.kind = NodeKind::ClassRange;
    n.offset = start;
    n.c = a.c;
    n.hex_byte = a.hex_byte;
    n.c2 = b.c;
    n.hex_byte2 = b.hex_byte;
    out = add(std::move(n));
    return true;
  }

  // Set operators have equal precedence and group to the left. In `[a-z&&[^aeiou]]` the range
  // becomes `lhs` at `&&`, the nested class becomes the sole item, and the last `]` joins them in
  // one ClassOp inside a Bracketed node.
  bool parse_class(std::uint32_t& out) {
    const std::size_t outer = off();
    std::vector<ClassFrame> frames;
    if (!open_bracket(frames, outer)) return false;
    for (;;) {
      skip_space();
      if (eof()) return syntax(outer, "unclosed character class");
      // Valid only until `frames` changes. Opening a nested bracket may reallocate the vector and
      // closing one pops it, so both paths start a new round, or return, without touching `f`
      // again.
      ClassFrame& f = frames.back();
      const char32_t c = ch();
      const auto next = at(pos_ + 1);
      if (c == '[') {
        if (auto a = try_ascii_class()) {
          f.items.push_back(*a);
        } else if (!open_bracket(frames, outer)) {
          return false;
        }
        continue;
      }
      if (c == ']') {
        const std::size_t here = off();
        ++pos_;
        std::uint32_t body = make_union(f.items, here);
        if (f.has_lhs) body = make_op(f.op, f.lhs, body, here);
        Node n;
        n.kind = NodeKind::Bracketed;
        n.offset = f.offset;
        n.negated = f.negated;
        n.kids = {body};
        const std::uint32_t cls = add(std::move(n));
        frames.pop_back();
        if (frames.empty()) {
          out = cls;
          return true;
        }
        frames.back().items.push_back(cls);
        continue;
      }
      if ((c == '&' || c == '-' || c == '~') && next == c) {
        const std::size_t here = off();
        pos_ += 2;
        const std::uint32_t operand = make_union(f.items, here);
        // Folds the operand just finished into the left side, using the previous operator; only
        // then is `op` replaced by the new one. For `[a&&b--c]` this gives (a && b) -- c.
        f.lhs = f.has_lhs ? make_op(f.op, f.lhs, operand, here) : operand;
        f.has_lhs = true;
        f.op = c == '&' ? SetOp::Intersection : c == '-' ? SetOp::Difference : SetOp::SymmetricDifference;
        continue;
      }
      std::uint32_t item = 0;
      if (!parse_class_item(outer, item)) return false;
      frames.back().items.push_back(item);
    }
  }

  // Depth of the finished tree. Children precede their parents in the
  // arena, so one pass in index order computes every node's depth.
  bool check_depth() {
    // 16 bits are enough because a depth above kNestLimit returns before it is stored.
    std::vector<std::uint16_t> depth(ast_.nodes.size(), 0);
    for (std::size_t i = 0; i < ast_.nodes.size(); ++i) {
      const Node& n = ast_.nodes[i];
      unsigned d = 0;
      for (std::uint32_t k : n.kids) d = std::max<unsigned>(d, depth[k]);
      bool container = false;
      switch (n.kind) {
        case NodeKind::Group:
        case NodeKind::Alternation:
        case NodeKind::Concat:
        case NodeKind::Repetition:
        case NodeKind::Bracketed:
        case NodeKind::ClassOp:
          container = true;
          break;
        case NodeKind::ClassUnion:
          // A union that joins nothing adds no level; a ClassUnion node is also made for an empty
          // operand.
          container = n.kids.size() >= 2;
          break;
        default:
          break;
      }
      // Leaves have depth 0 and each container adds one to its deepest kid: in `(ab)*` the Concat
      // is 1, the Group 2 and the Repetition 3.
      if (container) ++d;
      if (d > kNestLimit) return fail(ErrorKind::NestLimit, n.offset, "exceeds the nest limit of 250");
      depth[i] = static_cast<std::uint16_t>(d);
    }
    return true;
  }

  std::vector<char32_t> chars_;
  std::vector<std::size_t> offs_;
  std::size_t pattern_size_ = 0;
  // Index into `chars_`, not a byte offset; off() converts it for nodes and errors.
  std::size_t pos_ = 0;
  bool bad_utf8_ = false;
  bool verbose_ = false;
  Ast ast_;
  std::unordered_set<std::u32string> names_;
  std::optional<Error> err_;
};

}  // namespace

Result<Ast, Error> parse(std::string_view pattern) { return Parser(pattern).run(); }

}  // namespace talvern::regex
