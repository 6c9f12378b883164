// The translator: syntax tree to HIR.
//
// It walks the tree in pattern order carrying the flags in force, so a
// `(?flags)` directive reaches the rest of its group, later alternation
// branches included, and every group restores the flags it found. Class
// expressions are evaluated bottom-up as range sets: items are case-folded
// (under `i`) before negation and before set operators, negation
// complements within the scalar values (or within bytes under `(?-u)`),
// and under `(?-u)` every negated or non-ASCII part, and every byte escape
// of 80 or above, is refused because the matches must stay valid UTF-8.
// Recursion follows the tree, whose depth the parser has already limited.
#include "regex/translate.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "regex/compile.h"
#include "unicode/utf8.h"

namespace talvern::regex {
namespace {

using unicode::Range;
using unicode::Ranges;

// Upper end of the range that classes are complemented within when the `u` flag is on; the
// surrogate gap below it is cut out separately.
constexpr char32_t kMaxScalar = 0x10FFFF;

// Sorts by start, then merges in place: `w` counts the finished ranges, and a range that overlaps
// or touches the last finished one extends it. So a-c and d-f become a-f. intersect, complement
// and is_ascii rely on this sorted, disjoint form.
void canonicalize(Ranges& rs) {
  std::sort(rs.begin(), rs.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  std::size_t w = 0;
  for (std::size_t i = 0; i < rs.size(); ++i) {
    if (w > 0 && rs[i].first <= rs[w - 1].last + 1) {
      // The max matters when a range lies inside the one before: after a-z, merging c-d must keep
      // z as the end.
      rs[w - 1].last = std::max(rs[w - 1].last, rs[i].last);
    } else {
      rs[w++] = rs[i];
    }
  }
  rs.resize(w);
}

// Walks both lists once, so both must be canonical; the result then is canonical too, and no
// second sort is needed.
Ranges intersect(const Ranges& a, const Ranges& b) {
  Ranges out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t lo = std::max(a[i].first, b[j].first);
    const char32_t hi = std::min(a[i].last, b[j].last);
    if (lo <= hi) out.push_back({lo, hi});
    // The range that ends first cannot meet anything later in the other list, so that side moves
    // on. On equal ends `b` moves, and `a` follows in the next round without an output.
    if (a[i].last < b[j].last) ++i;
    else ++j;
  }
  return out;
}

// Complement within 0..max; `a` must be canonical.
Ranges complement(const Ranges& a, char32_t max) {
  Ranges out;
  char32_t next = 0;
  for (const Range& r : a) {
    if (r.first > max) break;
    // `next` is the lowest value not yet covered. The test drops empty gaps and also keeps
    // `r.first - 1` from wrapping when a range starts at 0. Digits within 0xFF give 0-0x2F here,
    // then 0x3A-0xFF after the loop.
    if (r.first > next) out.push_back({next, r.first - 1});
    next = r.last + 1;
  }
  if (next <= max && (a.empty() || a.back().last < max)) out.push_back({next, max});
  return out;
}

// Needs sorted input, as it goes through intersect. A range across the gap is split: 0xD000-0xE0FF
// becomes 0xD000-0xD7FF and 0xE000-0xE0FF.
void remove_surrogates(Ranges& rs) {
  static const Ranges kScalars{{0, 0xD7FF}, {0xE000, kMaxScalar}};
  rs = intersect(rs, kScalars);
}

// Takes `a` by value, so a caller can still use its own set afterwards, as the symmetric
// difference does.
Ranges unite(Ranges a, const Ranges& b) {
  a.insert(a.end(), b.begin(), b.end());
  canonicalize(a);
  return a;
}

Ranges difference(const Ranges& a, const Ranges& b, char32_t max) {
  return intersect(a, complement(b, max));
}

// Looks at the last range alone, which holds the highest value only when the set is canonical.
bool is_ascii(const Ranges& rs) { return rs.empty() || rs.back().last < 0x80; }

// The enumerator's integer value is the row index, so the rows must stay in the order of
// AsciiKind. Each row must also be written sorted and disjoint, because callers use it without
// canonicalizing.
const Ranges& ascii_set(AsciiKind k) {
  static const Ranges kSets[] = {
      {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}},                  // alnum
      {{'A', 'Z'}, {'a', 'z'}},                              // alpha
      {{0, 0x7F}},                                           // ascii
      {{'\t', '\t'}, {' ', ' '}},                            // blank
      {{0, 0x1F}, {0x7F, 0x7F}},                             // cntrl
      {{'0', '9'}},                                          // digit
      {{'!', '~'}},                                          // graph
      {{'a', 'z'}},                                          // lower
      {{' ', '~'}},                                          // print
      {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}},      // punct
      {{'\t', '\r'}, {' ', ' '}},                            // space
      {{'A', 'Z'}},                                          // upper
      {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}},      // word
      {{'0', '9'}, {'A', 'F'}, {'a', 'f'}},                  // xdigit
  };
  return kSets[static_cast<int>(k)];
}

const Ranges& ascii_perl(PerlKind k) {
  switch (k) {
    case PerlKind::Digit: return ascii_set(AsciiKind::Digit);
    case PerlKind::Space: return ascii_set(AsciiKind::Space);
    case PerlKind::Word: break;
  }
  return ascii_set(AsciiKind::Word);
}

const Ranges& unicode_perl(PerlKind k) {
  switch (k) {
    case PerlKind::Digit: return unicode::perl_digit();
    case PerlKind::Space: return unicode::perl_space();
    case PerlKind::Word: break;
  }
  return unicode::perl_word();
}

// Copied as a whole when a group is entered and put back when it ends, so a flag added here is
// scoped without further code.
struct Flags {
  bool i = false, m = false, s = false, crlf = false, swap_greed = false, u = true;
};

// True when no match of `h` can consume a byte: `(?:\b|^)` qualifies, `a?` does not. A repeat with
// a maximum of 0 qualifies whatever it repeats.
bool only_empty(const Hir& h) {
  switch (h.kind) {
    case HirKind::Empty:
    case HirKind::Look:
      return true;
    case HirKind::Literal:
    case HirKind::Class:
      return false;
    case HirKind::Repeat:
      return (!h.unbounded && h.max == 0) || only_empty(h.subs[0]);
    case HirKind::Concat:
    case HirKind::Alternation:
      return std::all_of(h.subs.begin(), h.subs.end(), only_empty);
  }
  return false;
}

// tr dispatches on the node kind and builds the HIR, handing class nodes to set_of, which computes
// ranges recursively and leaves one Class node to be made at the outermost bracket. Both read
// flags_, which changes as the walk proceeds, so children must be visited in pattern order. A
// method that returns false has recorded its error in err_, and callers just pass the false up.
class Translator {
 public:
  explicit Translator(const Ast& ast) : ast_(ast) {}

  // Dereferencing err_ relies on each false return having gone through fail.
  Result<Hir, Error> run() {
    Hir h;
    if (!tr(ast_.root, h)) return make_err(std::move(*err_));
    return h;
  }

 private:
  // Keeps the first error only, and returns false so that a caller can report and leave in one
  // statement.
  bool fail(ErrorKind kind, const Node& n, const char* message) {
    if (!err_) err_ = Error{kind, n.offset, message};
    return false;
  }

  char32_t domain_max() const { return flags_.u ? kMaxScalar : 0xFF; }

  // Adds the case variants of each member. Without `i` the set is left exactly as it came, so a
  // caller that needs canonical ranges cannot count on this call for them.
  void fold(Ranges& rs) const {
    if (!flags_.i) return;
    if (flags_.u) {
      Ranges out;
      for (const Range& r : rs) unicode::add_simple_case_fold_closure(r, out);
      out.insert(out.end(), rs.begin(), rs.end());
      canonicalize(out);
      remove_surrogates(out);
      rs = std::move(out);
      return;
    }
    Ranges out = rs;
    for (const Range& r : rs) {
      for (const auto& [lo, hi, delta] : {std::tuple<char32_t, char32_t, int>{'a', 'z', -32},
                                         std::tuple<char32_t, char32_t, int>{'A', 'Z', 32}}) {
        // Shifts only the part of the range that overlaps the letters. X-c overlaps a-z in a-c,
        // which adds A-C, and overlaps A-Z in X-Z, which adds x-z.
        const char32_t a = std::max(r.first, lo), b = std::min(r.last, hi);
        if (a <= b) out.push_back({char32_t(int(a) + delta), char32_t(int(b) + delta)});
      }
    }
    canonicalize(out);
    rs = std::move(out);
  }

  // Needs canonical input. Under `u` the complement runs across the surrogates, so they are
  // removed afterwards: negating `a` gives 0-0x60, 0x62-0xD7FF and 0xE000-0x10FFFF.
  void negate(Ranges& rs) const {
    rs = complement(rs, domain_max());
    if (flags_.u) remove_surrogates(rs);
  }

  // Every class costs at least its ranges in the compiled form as well, so
  // the HIR is held to the same cap; otherwise a long pattern of big
  // classes could take gigabytes before the compiler ever saw it.
  bool charge(const Node& n, const Ranges& rs) {
    // The total runs over the whole pattern and is never lowered, so many small classes add up
    // like one big one. A total equal to the limit still passes.
    class_bytes_ += rs.size() * sizeof(Range);
    if (class_bytes_ > kNfaSizeLimit) return fail(ErrorKind::SizeLimit, n, "compiled regex exceeds size limit");
    return true;
  }

  static Hir make_class(Ranges rs) {
    Hir h;
    h.kind = HirKind::Class;
    h.ranges = std::move(rs);
    return h;
  }

  // A literal inside brackets, as a member of the class's domain. Under
  // `(?-u)` a byte escape of 80 or above is refused here, as it is read,
  // whatever negation or set operators would later make of the class: the
  // rule is about what was written, not about the set that results.
  bool class_char(const Node& n, char32_t c, bool hex_byte, char32_t& out) {
    if (!flags_.u && c > 0x7F) {
      return hex_byte ? fail(ErrorKind::InvalidUtf8, n, "pattern can match invalid UTF-8")
                      : fail(ErrorKind::UnicodeNotAllowed, n, "Unicode not allowed here");
    }
    out = c;
    return true;
  }

  bool perl_set(const Node& n, Ranges& out) {
    if (flags_.u) {
      out = unicode_perl(n.perl);
      if (n.negated) negate(out);
      return true;
    }
    // Refused before any set is built, since the complement of an ASCII set within bytes would
    // contain 0x80-0xFF.
    if (n.negated) return fail(ErrorKind::InvalidUtf8, n, "pattern can match invalid UTF-8");
    out = ascii_perl(n.perl);
    return true;
  }

  bool property_set(const Node& n, Ranges& out) {
    if (!flags_.u) return fail(ErrorKind::UnicodeNotAllowed, n, "Unicode not allowed here");
    auto r = n.has_value ? unicode::resolve_property_value(n.name, n.value) : unicode::resolve_property(n.name);
    if (!r) {
      return r.error() == unicode::PropertyError::ValueNotFound
                 ? fail(ErrorKind::ValueNotFound, n, "Unicode property value not found")
                 : fail(ErrorKind::PropertyNotFound, n, "Unicode property not found");
    }
    out = std::move(r.value());
    // Sorting has to come first, because removing surrogates intersects and so needs ordered
    // ranges.
    canonicalize(out);
    remove_surrogates(out);
    // Folding before negation makes `(?i)\P{Lu}` exclude lowercase letters such as `a` as well; in
    // the other order `a` would stay in, and folding would then bring `A` back.
    fold(out);
    if (n.negated) negate(out);
    return true;
  }

  // Computes the set for one class node, recursing into nested items. It does not charge for the
  // ranges; tr does that once for the finished class.
  bool set_of(std::uint32_t idx, Ranges& out) {
    const Node& n = ast_.nodes[idx];
    switch (n.kind) {
      case NodeKind::Literal: {
        char32_t c = 0;
        if (!class_char(n, n.c, n.hex_byte, c)) return false;
        out = {{c, c}};
        fold(out);
        return true;
      }
      case NodeKind::ClassRange: {
        char32_t lo = 0, hi = 0;
        if (!class_char(n, n.c, n.hex_byte, lo) || !class_char(n, n.c2, n.hex_byte2, hi)) return false;
        out = {{lo, hi}};
        // Both ends can be valid scalars while the range between them crosses the surrogate gap,
        // so the range itself must be cut.
        if (flags_.u) remove_surrogates(out);
        fold(out);
        return true;
      }
      case NodeKind::ClassAscii:
        out = ascii_set(n.ascii);
        fold(out);
        if (n.negated) {
          if (!flags_.u) return fail(ErrorKind::InvalidUtf8, n, "pattern can match invalid UTF-8");
          negate(out);
        }
        return true;
      case NodeKind::Perl:
        return perl_set(n, out);
      case NodeKind::Property:
        return property_set(n, out);
      case NodeKind::Bracketed:
        if (!set_of(n.kids[0], out)) return false;
        // Some items, such as Perl classes, arrive unfolded, so the whole set is folded here
        // before negation. `(?i)[^a]` thus excludes both `a` and `A`.
        fold(out);
        if (n.negated) negate(out);
        // Tested after negation: under `(?-u)` the complement of an ASCII set reaches 0xFF, so a
        // negated bracket fails here.
        if (!flags_.u && !is_ascii(out)) return fail(ErrorKind::InvalidUtf8, n, "pattern can match invalid UTF-8");
        return true;
      case NodeKind::ClassUnion: {
        out.clear();
        for (std::uint32_t k : n.kids) {
          Ranges part;
          if (!set_of(k, part)) return false;
          // Parts may overlap and come in any order; they are only gathered here, and one
          // canonicalize after the loop puts them right.
          out.insert(out.end(), part.begin(), part.end());
        }
        canonicalize(out);
        return true;
      }
      case NodeKind::ClassOp: {
        Ranges a, b;
        if (!set_of(n.kids[0], a) || !set_of(n.kids[1], b)) return false;
        // Both operands are folded before they are compared. Under `i`, `[a&&A]` becomes {A, a} on
        // each side and keeps both; unfolded, the intersection would be empty.
        fold(a);
        fold(b);
        switch (n.op) {
          case SetOp::Intersection: out = intersect(a, b); break;
          case SetOp::Difference: out = difference(a, b, domain_max()); break;
          case SetOp::SymmetricDifference:
            // The union less the intersection: a-f with d-k gives a-k less d-f, which is a-c and
            // g-k.
            out = difference(unite(a, b), intersect(a, b), domain_max());
            break;
        }
        return true;
      }
      default:
        break;
    }
    return fail(ErrorKind::Syntax, n, "unexpected item in a class");
  }

  bool literal(const Node& n, Hir& out) {
    const char32_t c = n.c;
    if (!flags_.u) {
      // Only the byte escape is refused. A non-ASCII character written as itself is still accepted
      // under `(?-u)` and matches as its whole UTF-8 encoding, without case folding.
      if (n.hex_byte && c > 0x7F) return fail(ErrorKind::InvalidUtf8, n, "pattern can match invalid UTF-8");
      if (flags_.i && c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        Ranges rs{{c, c}};
        fold(rs);
        out = make_class(std::move(rs));
        return true;
      }
    } else if (flags_.i) {
      Ranges rs{{c, c}};
      fold(rs);
      // A character with no case variants, such as a digit, folds to itself and stays a Literal,
      // so that Concat can join it to its neighbours.
      if (rs.size() > 1 || rs[0].first != rs[0].last) {
        out = make_class(std::move(rs));
        return true;
      }
    }
    out.kind = HirKind::Literal;
    utf8::encode(c, out.bytes);
    return true;
  }

  bool assertion(const Node& n, Hir& out) {
    out.kind = HirKind::Look;
    const bool u = flags_.u;
    switch (n.assertion) {
      case AssertKind::LineStart:
        // `crlf` affects `^` and `$` only together with `m`; without `m` they mean the start and
        // end of the text.
        out.look = !flags_.m ? LookKind::Start : flags_.crlf ? LookKind::StartCrlf : LookKind::StartLf;
        break;
      case AssertKind::LineEnd:
        out.look = !flags_.m ? LookKind::End : flags_.crlf ? LookKind::EndCrlf : LookKind::EndLf;
        break;
      case AssertKind::TextStart: out.look = LookKind::Start; break;
      case AssertKind::TextEnd: out.look = LookKind::End; break;
      case AssertKind::WordBoundary: out.look = u ? LookKind::WordUnicode : LookKind::WordAscii; break;
      case AssertKind::NotWordBoundary: out.look = u ? LookKind::NotWordUnicode : LookKind::NotWordAscii; break;
      case AssertKind::WordStart: out.look = u ? LookKind::WordStartUnicode : LookKind::WordStartAscii; break;
      case AssertKind::WordEnd: out.look = u ? LookKind::WordEndUnicode : LookKind::WordEndAscii; break;
      case AssertKind::WordStartHalf:
        out.look = u ? LookKind::WordStartHalfUnicode : LookKind::WordStartHalfAscii;
        break;
      case AssertKind::WordEndHalf:
        out.look = u ? LookKind::WordEndHalfUnicode : LookKind::WordEndHalfAscii;
        break;
    }
    return true;
  }

  bool repetition(const Node& n, Hir& out) {
    Hir sub;
    if (!tr(n.kids[0], sub)) return false;
    std::uint32_t min = n.min, max = n.max;
    bool unbounded = n.unbounded;
    // Repeating what can only match the empty string never needs more
    // than one copy; this keeps `\b{1000000}` small.
    if (only_empty(sub)) {
      // `\b{3,}` becomes min 1, max 1 and bounded, and so ends below as a plain `\b`. `(?:^)*`
      // becomes 0 to 1.
      min = std::min<std::uint32_t>(min, 1);
      max = unbounded ? 1 : std::min<std::uint32_t>(max, 1);
      unbounded = false;
    }
    // `x{0}` turns into Empty, but only after its operand was translated, so an error inside the
    // operand is still reported.
    if (!unbounded && max == 0) {
      out = Hir{};
      return true;
    }
    if (!unbounded && min == 1 && max == 1) {
      out = std::move(sub);
      return true;
    }
    out.kind = HirKind::Repeat;
    out.min = min;
    out.max = max;
    out.unbounded = unbounded;
    // Greedy when both are false or both are true: under swap_greed `a*` is lazy and `a*?` is
    // greedy.
    out.greedy = n.lazy == flags_.swap_greed;
    out.subs.push_back(std::move(sub));
    return true;
  }

  // A bit present in both masks ends up off, since `off` is applied second.
  void apply(std::uint8_t on, std::uint8_t off) {
    auto set = [&](std::uint8_t bit, bool& f) {
      if (on & bit) f = true;
      if (off & bit) f = false;
    };
    set(kFlagCaseInsensitive, flags_.i);
    set(kFlagMultiLine, flags_.m);
    set(kFlagDotAll, flags_.s);
    set(kFlagCrlf, flags_.crlf);
    set(kFlagSwapGreed, flags_.swap_greed);
    set(kFlagUnicode, flags_.u);
  }

  // Translates one node into `out`. Flag changes made by a SetFlags child stay in force on return,
  // for the siblings that follow; only a Group undoes them.
  bool tr(std::uint32_t idx, Hir& out) {
    const Node& n = ast_.nodes[idx];
    switch (n.kind) {
      case NodeKind::Empty:
        out = Hir{};
        return true;
      case NodeKind::Literal:
        return literal(n, out);
      case NodeKind::Dot: {
        if (!flags_.u) return fail(ErrorKind::InvalidUtf8, n, "pattern can match invalid UTF-8");
        Ranges rs{{0, 0xD7FF}, {0xE000, kMaxScalar}};
        if (!flags_.s) {
          Ranges excluded{{'\n', '\n'}};
          if (flags_.crlf) excluded.push_back({'\r', '\r'});
          canonicalize(excluded);
          // Leaves 0-9, 0xB-0xD7FF and 0xE000-0x10FFFF; with `crlf`, 0xD is cut out too, which
          // makes four ranges.
          rs = difference(rs, excluded, kMaxScalar);
        }
        if (!charge(n, rs)) return false;
        out = make_class(std::move(rs));
        return true;
      }
      case NodeKind::Assertion:
        return assertion(n, out);
      case NodeKind::Perl:
      case NodeKind::Property:
      case NodeKind::Bracketed: {
        Ranges rs;
        if (!set_of(idx, rs) || !charge(n, rs)) return false;
        out = make_class(std::move(rs));
        return true;
      }
      case NodeKind::Repetition:
        return repetition(n, out);
      case NodeKind::Group: {
        const Flags saved = flags_;
        apply(n.flags_on, n.flags_off);
        const bool ok = tr(n.kids[0], out);
        // Restored on failure as well. The group leaves no node of its own: `out` is simply its
        // child's HIR.
        flags_ = saved;
        return ok;
      }
      case NodeKind::Alternation: {
        out = Hir{};
        out.kind = HirKind::Alternation;
        for (std::uint32_t k : n.kids) {
          Hir sub;
          if (!tr(k, sub)) return false;
          // Empty branches are kept, unlike in Concat: dropping the second branch of `a|` would
          // lose its empty match.
          out.subs.push_back(std::move(sub));
        }
        return true;
      }
      case NodeKind::Concat: {
        Hir cat;
        cat.kind = HirKind::Concat;
        for (std::uint32_t k : n.kids) {
          Hir sub;
          if (!tr(k, sub)) return false;
          // Flag directives also arrive as Empty, so they leave no trace and do not keep the
          // literals around them apart.
          if (sub.kind == HirKind::Empty) continue;
          // `abc` becomes one Literal, and so does `(?:ab)c`, since the group yields a bare
          // Literal. In `ab*` the `b` is already inside a Repeat and is not joined to `a`.
          if (sub.kind == HirKind::Literal && !cat.subs.empty() && cat.subs.back().kind == HirKind::Literal) {
            cat.subs.back().bytes += sub.bytes;
            continue;
          }
          cat.subs.push_back(std::move(sub));
        }
        // Nothing left gives Empty and a single item stands for itself, so a Concat node has at
        // least two children.
        if (cat.subs.empty()) out = Hir{};
        else if (cat.subs.size() == 1) out = std::move(cat.subs[0]);
        else out = std::move(cat);
        return true;
      }
      case NodeKind::SetFlags:
        apply(n.flags_on, n.flags_off);
        out = Hir{};
        return true;
      default:
        break;
    }
    return fail(ErrorKind::Syntax, n, "class item outside a class");
  }

  // Held by reference, as are the nodes taken from it, so the tree must outlive the translator and
  // stay unchanged during the walk.
  const Ast& ast_;
  Flags flags_;
  std::size_t class_bytes_ = 0;
  std::optional<Error> err_;
};

}  // namespace

// A new Translator for each call starts with default flags, a zero charge and no error, so nothing
// carries over from one pattern to the next.
Result<Hir, Error> translate(const Ast& ast) { return Translator(ast).run(); }

}  // namespace talvern::regex
