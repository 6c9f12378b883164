// The metadata JSON reader: White_Space trimming, then an iterative tree
// build over the strict tokenizer with the nesting limit, the three number
// kinds and last-duplicate-wins objects.
#include "serialize/metadata_reader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "json/tokenizer.h"
#include "serialize/key_order.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace talvern::serialize {
namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Strips White_Space code points from both ends. Bytes that do not decode
// stop the trim on their side; the parse then rejects them.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto b = static_cast<unsigned char>(s[begin]);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      ++begin;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(s, begin, cp);
    if (len == 0 || !unicode::is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      --end;
      continue;
    }
    // Back up to the lead byte of the last sequence (at most four bytes).
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && utf8::is_continuation(static_cast<unsigned char>(s[lead]))) {
      --lead;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(s, lead, cp);
    if (len == 0 || lead + len != end || !unicode::is_white_space(cp)) break;
    end = lead;
  }
  return s.substr(begin, end - begin);
}

std::optional<JsonValue> read_number(std::string_view text) {
  if (text[0] != '-') {
    if (auto u = json::number_as_u64(text)) return JsonValue::uint(*u);
  } else if (auto i = json::number_as_negative_i64(text)) {
    return JsonValue::int64(*i);
  }
  if (auto d = json::number_as_double(text)) return JsonValue::number(*d);
  return std::nullopt;
}

// Values of the containers still open, in text order: the elements of
// every open array in one vector and the members of every open object in
// another, each container owning the tail from its start mark. A closed
// container takes its tail in one move into storage of exactly the right
// size, so no container grows element by element.
class TreeBuilder {
 public:
  // Room for a text of `size` bytes of typical density, so the shared
  // stacks rarely grow (and move what they hold) while it is read.
  explicit TreeBuilder(std::size_t size) {
    const std::size_t values = std::min<std::size_t>(size / 12 + 4, 1024);
    frames_.reserve(16);
    items_.reserve(values / 2);
    members_.reserve(values);
  }

  void open(bool object) {
    frames_.push_back(Frame{object, object ? members_.size() : items_.size()});
  }

  // A member's key comes first; its value fills the member in later.
  void key(std::string_view k) { members_.push_back(JsonMember{std::string(k), JsonValue()}); }

  void value(JsonValue v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (frames_.back().object) {
      members_.back().value = std::move(v);
    } else {
      items_.push_back(std::move(v));
    }
  }

  void close() {
    const Frame f = frames_.back();
    frames_.pop_back();
    value(f.object ? close_object(f.start) : close_array(f.start));
  }

  JsonValue take_root() { return std::move(root_); }

 private:
  struct Frame {
    bool object;
    std::size_t start;
  };
  struct Slot {
    std::uint64_t prefix;
    std::uint32_t index;
  };


  JsonValue close_array(std::size_t start) {
    JsonValue a = JsonValue::array();
    if (start == 0) {
      a.items().swap(items_);
      return a;
    }
    auto first = items_.begin() + static_cast<std::ptrdiff_t>(start);
    a.items().reserve(static_cast<std::size_t>(items_.end() - first));
    std::move(first, items_.end(), std::back_inserter(a.items()));
    items_.erase(first, items_.end());
    return a;
  }

  // Orders the members by the bytes of their keys; of repeated keys only the
  // last one read stays. Sorting indexes once at the end is cheaper than a
  // sorted insert per member, and moves each member only once.
  JsonValue close_object(std::size_t start) {
    JsonValue o = JsonValue::object();
    auto& out = o.members();
    const std::size_t n = members_.size() - start;
    const JsonMember* m = members_.data() + start;
    bool sorted = true;
    for (std::size_t i = 1; i < n && sorted; ++i) sorted = m[i - 1].key < m[i].key;
    if (sorted && start == 0) {
      // The outermost open object (usually the root): hand over the whole
      // vector instead of moving its members one by one.
      out.swap(members_);
      return o;
    }
    if (sorted) {
      out.reserve(n);
      for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(members_[start + i]));
    } else {
      // Sort on the keys' first eight bytes read as a big-endian number,
      // which orders like the bytes themselves; full keys are compared only
      // when those agree.
      order_.resize(n);
      for (std::size_t i = 0; i < n; ++i) order_[i] = Slot{key_order_prefix(m[i].key), static_cast<std::uint32_t>(i)};
      std::sort(order_.begin(), order_.end(), [m](const Slot& a, const Slot& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int c = m[a.index].key.compare(m[b.index].key);
        return c < 0 || (c == 0 && a.index < b.index);
      });
      // In each run of equal keys the last index is the latest member.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < n; ++i) {
        kept += i + 1 == n || m[order_[i].index].key != m[order_[i + 1].index].key;
      }
      out.reserve(kept);
      for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n && m[order_[i].index].key == m[order_[i + 1].index].key) continue;
        out.push_back(std::move(members_[start + order_[i].index]));
      }
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end());
    return o;
  }

  std::vector<Frame> frames_;
  std::vector<JsonValue> items_;
  std::vector<JsonMember> members_;
  std::vector<Slot> order_;
  JsonValue root_;
};

std::optional<JsonValue> parse(std::string_view text) {
  json::Tokenizer tok(text);
  TreeBuilder tree(text.size());
  for (;;) {
    const json::Token token = tok.next();
    switch (token) {
      case json::Token::ObjectBegin:
      case json::Token::ArrayBegin:
        // The 128th open container rejects the text before anything deeper
        // is read, so the builder never holds more than 127 frames.
        if (tok.depth() > MAX_METADATA_NESTING) return std::nullopt;
        tree.open(token == json::Token::ObjectBegin);
        break;
      case json::Token::ObjectEnd:
      case json::Token::ArrayEnd:
        tree.close();
        break;
      case json::Token::Key:
        tree.key(tok.string());
        break;
      case json::Token::String:
        tree.value(JsonValue::string(std::string(tok.string())));
        break;
      case json::Token::Number: {
        auto v = read_number(tok.number_text());
        if (!v) return std::nullopt;
        tree.value(std::move(*v));
        break;
      }
      case json::Token::True:
        tree.value(JsonValue::boolean(true));
        break;
      case json::Token::False:
        tree.value(JsonValue::boolean(false));
        break;
      case json::Token::Null:
        tree.value(JsonValue::null());
        break;
      case json::Token::End:
        return tree.take_root();
      case json::Token::Error:
        return std::nullopt;
    }
  }
}

// Whether a number text is already the output form of its double (see
// MetadataTape::text): -?(0|[1-9][0-9]*)\.[0-9]*[1-9], at most 15
// significant digits, at most 16 integer digits, and after "0." at most
// four zeros before the first significant digit.
bool is_written_form(std::string_view t) {
  std::size_t i = t[0] == '-' ? 1 : 0;
  const std::size_t int_begin = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::size_t int_digits = i - int_begin;
  if (int_digits == 0 || int_digits > 16 || i == t.size() || t[i] != '.') return false;
  const std::size_t frac_begin = ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i != t.size() || i == frac_begin || t[i - 1] == '0') return false;
  std::size_t significant;
  if (t[int_begin] == '0') {  // "0.": JSON allows no other leading zero
    std::size_t zeros = 0;
    while (t[frac_begin + zeros] == '0') ++zeros;
    if (zeros > 4) return false;
    significant = t.size() - frac_begin - zeros;
  } else {
    significant = int_digits + (t.size() - frac_begin);
  }
  return significant <= 15;
}

}  // namespace

// The steps run for every token: inlined into the token loop, where a call
// costs more than the step itself.
[[gnu::always_inline]] inline std::uint32_t MetadataTape::add(Node n) {
  if (node_count_ == node_room_) [[unlikely]] grow_nodes();
  nodes_.put(node_count_, n);
  return node_count_++;
}

// The node array is kept at its full size, and nodes_ past node_count_ are
// free slots: adding one is a store, without a capacity test per push.
void MetadataTape::grow_nodes() {
  nodes_.grow(nodes_.size() < 16 ? 32 : nodes_.size() * 2, node_count_);
  node_room_ = static_cast<std::uint32_t>(nodes_.size());
}

[[gnu::always_inline]] inline std::uint32_t MetadataTape::add_string(std::string_view s, bool decoded, bool plain,
                                                                     bool ascii) {
  Node n;
  n.kind = Kind::String;
  n.plain = plain;
  n.ascii = ascii;
  n.count = static_cast<std::uint32_t>(s.size());
  // Unescaped strings are views into the text itself; decoded ones (in the
  // tokenizer's scratch until its next token) are copied to the tape's own
  // buffer.
  if (!decoded) {
    n.first = static_cast<std::uint64_t>(s.data() - text_.data());
  } else {
    n.decoded = true;
    n.first = decoded_.size();
    decoded_.append(s);
  }
  return add(n);
}

[[gnu::always_inline]] inline void MetadataTape::attach(std::uint32_t index) {
  // An object member's value needs no record: it is the node after its key.
  if (in_array_) pending_items_.push_back(index);
}

// Taken while the key's text is at hand: one load for a key read from the
// text, which has eight readable bytes from its start.
[[gnu::always_inline]] inline std::uint64_t MetadataTape::key_prefix(std::string_view k, bool decoded) const {
  return key_order_prefix(k, decoded ? nullptr : text_.data() + text_.size());
}

// Byte order of two members' keys; the full keys are compared only when
// their prefixes agree.
inline bool MetadataTape::key_before(const PendingMember& a, const PendingMember& b) const {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return text(nodes_[a.key]) < text(nodes_[b.key]);
}

inline bool MetadataTape::same_key(const PendingMember& a, const PendingMember& b) const {
  return a.prefix == b.prefix && text(nodes_[a.key]) == text(nodes_[b.key]);
}

// Orders the members by key bytes; of repeated keys only the last stays.
void MetadataTape::close_object(Node& object, std::size_t start) {
  const std::size_t n = pending_members_.size() - start;
  PendingMember* m = pending_members_.data() + start;
  object.first = member_count_;
  // Room for every member at once; the refs past member_count_ are free.
  if (member_count_ + n > member_refs_.size()) {
    member_refs_.grow(std::max<std::size_t>({member_count_ + n, member_refs_.size() * 2, 32}), member_count_);
  }
  MemberRef* out = member_refs_.data() + member_count_;
  // Keys whose prefixes rise strictly are in order and all different, as
  // written by most producers: taken as they are.
  std::size_t i = 1;
  while (i < n && m[i - 1].prefix < m[i].prefix) ++i;
  if (i >= n) {
    for (std::size_t k = 0; k < n; ++k) out[k] = MemberRef{m[k].key, m[k].key + 1};
    member_count_ += static_cast<std::uint32_t>(n);
    object.count = static_cast<std::uint32_t>(n);
    return;
  }
  const PendingMember* sorted = m;
  if (n <= 16) {
    // The usual small object: a stable insertion sort in place from the
    // first member out of order, so that repeated keys stay in text order.
    for (; i < n; ++i) {
      const PendingMember x = m[i];
      std::size_t j = i;
      for (; j > 0 && key_before(x, m[j - 1]); --j) m[j] = m[j - 1];
      m[j] = x;
    }
  } else {
    order_.resize(n);
    for (std::size_t k = 0; k < n; ++k) order_[k] = Slot{m[k].prefix, static_cast<std::uint32_t>(k)};
    std::sort(order_.begin(), order_.end(), [this, m](const Slot& a, const Slot& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int c = text(nodes_[m[a.index].key]).compare(text(nodes_[m[b.index].key]));
      return c < 0 || (c == 0 && a.index < b.index);
    });
    ordered_.resize(n);
    for (std::size_t k = 0; k < n; ++k) ordered_[k] = m[order_[k].index];
    sorted = ordered_.data();
  }
  std::uint32_t kept = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // In each run of equal keys the last one is the latest member.
    if (k + 1 < n && same_key(sorted[k], sorted[k + 1])) continue;
    out[kept++] = MemberRef{sorted[k].key, sorted[k].key + 1};
  }
  member_count_ += kept;
  object.count = kept;
}

bool MetadataTape::close() {
  const Frame f = frames_.back();
  frames_.pop_back();
  in_array_ = !frames_.empty() && !frames_.back().object;
  Node& container = nodes_[f.node];
  if (f.object) {
    close_object(container, f.start);
    pending_members_.resize(f.start);
  } else {
    container.first = item_refs_.size();
    container.count = static_cast<std::uint32_t>(pending_items_.size() - f.start);
    item_refs_.insert(item_refs_.end(), pending_items_.begin() + static_cast<std::ptrdiff_t>(f.start),
                      pending_items_.end());
    pending_items_.resize(f.start);
  }
  return true;
}

// The tokens of one text, built into the tape as they come.
struct MetadataTape::Sink {
  MetadataTape& tape;
  const json::Tokenizer& tok;  // asked what it found in each string

  [[gnu::always_inline]] bool open(bool object) {
    // The 128th open container rejects the text before anything deeper is
    // read.
    if (tape.frames_.size() >= MAX_METADATA_NESTING) return false;
    Node n;
    n.kind = object ? Kind::Object : Kind::Array;
    const std::uint32_t index = tape.add(n);
    tape.attach(index);
    tape.frames_.push_back(
        Frame{index, object, object ? tape.pending_members_.size() : tape.pending_items_.size()});
    tape.in_array_ = !object;
    return true;
  }

  [[gnu::always_inline]] void close() { tape.close(); }

  [[gnu::always_inline]] void key(std::string_view text, bool decoded) {
    const std::uint64_t prefix = tape.key_prefix(text, decoded);
    tape.pending_members_.push_back(
        PendingMember{prefix, tape.add_string(text, decoded, !tok.string_needs_escape(), tok.string_ascii())});
  }

  [[gnu::always_inline]] void string(std::string_view text, bool decoded) {
    tape.attach(tape.add_string(text, decoded, !tok.string_needs_escape(), tok.string_ascii()));
  }

  // An integer of at most 19 digits, no sign, no leading zero: what
  // number() makes of its text, read by the tokenizer as it checked it.
  void plain_integer(std::uint64_t value, std::string_view) {
    Node n;
    n.kind = Kind::UInt;
    n.u = value;
    tape.attach(tape.add(n));
  }

  // A fraction of at most 15 significant digits without a sign or an
  // exponent whose integer part does not begin with 0: a text in the
  // written form, which number() would keep as it is.
  void short_fraction(std::string_view t) {
    Node n;
    n.kind = Kind::Double;
    n.as_written = true;
    n.count = static_cast<std::uint32_t>(t.size());
    n.first = static_cast<std::uint64_t>(t.data() - tape.text_.data());
    tape.attach(tape.add(n));
  }

  bool number(std::string_view t) {
    Node n;
    // The usual count or id: at most 19 digits and nothing else. The
    // tokenizer has checked the syntax (no leading zero), so it fits 64 bits
    // and reads as number_as_u64 reads it, in the same pass as its check.
    if (t.size() <= 19) {
      std::uint64_t v = 0;
      std::size_t i = 0;
      for (; i < t.size(); ++i) {
        const unsigned d = static_cast<unsigned char>(t[i]) - unsigned{'0'};
        if (d > 9) break;
        v = v * 10 + d;
      }
      if (i == t.size()) {
        n.kind = Kind::UInt;
        n.u = v;
        tape.attach(tape.add(n));
        return true;
      }
    }
    // A text without '-' of at most 19 bytes that stopped on something
    // other than a digit (a point, an exponent) is no integer.
    if (t[0] != '-') {
      if (t.size() > 19) {
        if (auto u = json::number_as_u64(t)) {
          n.kind = Kind::UInt;
          n.u = *u;
          tape.attach(tape.add(n));
          return true;
        }
      }
    } else if (auto i = json::number_as_negative_i64(t)) {
      n.kind = Kind::Int;
      n.i = *i;
      tape.attach(tape.add(n));
      return true;
    }
    n.kind = Kind::Double;
    // A text in the written form is a finite double by its shape (at most
    // 16 integer digits), so it needs no conversion at all.
    if (is_written_form(t)) {
      n.as_written = true;
      n.count = static_cast<std::uint32_t>(t.size());
      n.first = static_cast<std::uint64_t>(t.data() - tape.text_.data());
    } else {
      auto d = json::number_as_double(t);
      if (!d) return false;
      n.d = *d;
    }
    tape.attach(tape.add(n));
    return true;
  }

  void literal(json::Token t) {
    Node n;
    if (t != json::Token::Null) {
      n.kind = Kind::Bool;
      n.boolean = t == json::Token::True;
    }
    tape.attach(tape.add(n));
  }
};

std::size_t MetadataTape::capacity_bytes() const {
  return decoded_.capacity() + unescaped_.capacity() + nodes_.size() * sizeof(Node) +
         (item_refs_.capacity() + pending_items_.capacity()) * sizeof(std::uint32_t) +
         member_refs_.size() * sizeof(MemberRef) +
         (pending_members_.capacity() + ordered_.capacity()) * sizeof(PendingMember) +
         frames_.capacity() * sizeof(Frame) + order_.capacity() * sizeof(Slot);
}

void MetadataTape::release() { *this = MetadataTape(); }

bool MetadataTape::read(std::string_view text) {
  text_ = trim_white_space(text);
  decoded_.clear();
  node_count_ = 0;
  item_refs_.clear();
  member_count_ = 0;
  frames_.clear();
  pending_items_.clear();
  pending_members_.clear();
  in_array_ = false;
  if (text_.empty() || text_ == "null") {
    add(Node{});
    return true;
  }
  // Node indices and string offsets are 32-bit.
  if (text_.size() > 0xFFFFFFF0u) return false;
  // Room for a text of typical density, so the arrays rarely grow (and
  // copy) while it is read; kept from one read to the next.
  const std::size_t values = text_.size() / 6 + 4;
  if (nodes_.size() < values) {
    nodes_.grow(values, node_count_);
    node_room_ = static_cast<std::uint32_t>(nodes_.size());
  }
  item_refs_.reserve(values / 2);
  if (member_refs_.size() < values / 2) member_refs_.grow(values / 2, member_count_);
  pending_items_.reserve(std::min<std::size_t>(values / 2, 256));
  pending_members_.reserve(std::min<std::size_t>(values / 2, 256));
  frames_.reserve(16);

  json::Tokenizer tok(text_, unescaped_);
  Sink sink{*this, tok};
  return tok.parse(sink);
}

std::string_view trim_metadata_text(std::string_view text) { return trim_white_space(text); }

bool number_is_written_form(std::string_view number_text) { return is_written_form(number_text); }

std::optional<JsonValue> read_metadata_json(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed == "null") return JsonValue::null();
  return parse(trimmed);
}

}  // namespace talvern::serialize
