// Writing the metadata pass's tape into the record line. One pass over the
// tape indexes it (a node per value, the entries of each container in one
// shared array, each object's entries sorted and settled when it closes);
// the line is then written from the index. Both loops keep explicit stacks,
// so nesting costs heap, never native stack, as in the native walker.
#include "serialize/bulk_tape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "sanitize/field_masking.h"
#include "sanitize/string_sanitizer.h"
#include "serialize/json_writer.h"
#include "serialize/key_order.h"
#include "serialize/walked_containers.h"

namespace talvern::serialize {

void append_utf16_as_utf8(std::u16string_view text, std::string& out) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // A run of ASCII units first, copied in one resize.
    std::size_t j = i;
    while (j < n && text[j] < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.resize(at + (j - i));
      char* dst = out.data() + at;
      for (std::size_t k = i; k < j; ++k) *dst++ = static_cast<char>(text[k]);
      i = j;
      if (i == n) break;
    }
    char32_t cp = text[i++];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i++] - 0xDC00);
      } else {
        cp = 0xFFFD;
      }
    }
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
}

BulkKey::BulkKey(std::string key_text, std::int32_t key_rule) : text(std::move(key_text)), rule(key_rule) {
  write_json_string(text, quoted);
  quoted += ':';
  prefix = key_order_prefix(text);
}

namespace {

// A text written as it is: the markers of the container caps.
constexpr std::int32_t kRawText = -1;

struct Node {
  std::int32_t token;
  std::uint32_t a = 0;  // number: index into numbers; string: may hold ESC; masked: rule; error: bits;
                        // containers: first entry
  std::uint32_t b = 0;  // containers: entries
  std::string_view text;  // strings, masked texts, raw texts; an Error's first text
};

struct Entry {
  const BulkKey* key;  // objects only
  std::uint32_t value;
};

const BulkKey& truncated_key() {
  static const BulkKey key("_truncated");
  return key;
}

// Two table entries may hold one text: long keys are not kept by the pass,
// and two ill-formed names can share a well-formed one.
bool same_key(const BulkKey* x, const BulkKey* y) {
  return x == y || (x->prefix == y->prefix && x->text == y->text);
}

// By key bytes. Keys mostly differ within their first 8 bytes, which
// compare as one number (the zero padding sorts a shorter key first, as
// byte order does).
int compare_keys(const BulkKey* x, const BulkKey* y) {
  if (x->prefix != y->prefix) return x->prefix < y->prefix ? -1 : 1;
  const int c = x->text.compare(y->text);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The order in which a small object's entries were last sorted: records of
// one shape bring their objects' keys in the same order call after call.
struct SortHint {
  std::uint32_t count = 0;
  std::uint8_t order[32];  // for each place, the entry that goes there
};
constexpr int kSortHintBits = 6;
constexpr std::size_t kSortHints = std::size_t{1} << kSortHintBits;

constexpr std::size_t kSmallObject = 32;

// The stable order by key bytes of the `n` (at most kSmallObject) entries
// at `first`, as walked_containers sorts members: for each place, the entry
// that goes there. The order remembered for objects like this one is tried
// first and kept only if it is checked to be the stable order of these
// entries (ascending, equal keys in their first order), so a stale hint
// costs a check, never a wrong line.
const std::uint8_t* sort_order(const Entry* first, std::size_t n, SortHint* hints) {
  static constexpr auto kIdentity = [] {
    std::array<std::uint8_t, kSmallObject> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i);
    return a;
  }();
  if (n < 2) return kIdentity.data();
  // Objects alike share their first key and their size.
  const std::uint64_t like = (reinterpret_cast<std::uintptr_t>(first->key) >> 4) * 0x9E3779B97F4A7C15ull + n;
  SortHint& hint = hints[(like * 0x9E3779B97F4A7C15ull) >> (64 - kSortHintBits)];
  std::uint8_t* order = hint.order;
  if (hint.count == n) {
    std::size_t i = 1;
    for (; i < n; ++i) {
      const BulkKey* prev = first[order[i - 1]].key;
      const BulkKey* cur = first[order[i]].key;
      if (prev->prefix < cur->prefix) continue;
      const int c = compare_keys(prev, cur);
      if (c > 0 || (c == 0 && order[i - 1] > order[i])) break;
    }
    if (i == n) return order;
  }
  // An insertion sort of the places, which then becomes the hint.
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t e = order[i];
    const BulkKey* key = first[e].key;
    std::size_t j = i;
    for (; j > 0 && compare_keys(key, first[order[j - 1]].key) < 0; --j) order[j] = order[j - 1];
    order[j] = e;
  }
  hint.count = static_cast<std::uint32_t>(n);
  return order;
}

struct OpenFrame {
  std::uint32_t node;
  std::uint32_t length;     // of the array, or names of the object
  std::uint32_t remaining;  // entries still to read
  std::size_t first_open;   // its entries in `open` start here
  bool is_array;
};

struct WriteFrame {
  std::uint32_t node;
  std::uint32_t next;
};

// The index's storage, kept per thread between calls so that a call in the
// steady state allocates nothing here; given back when a large record grew it.
struct TapeBuffers {
  std::string utf8;                 // converted texts, reserved once so views stay valid
  std::deque<std::string> owned;    // long texts and markers
  std::vector<JsonValue> subtrees;  // handed over by the side
  std::vector<Node> nodes;
  std::vector<std::string_view> error_texts;
  std::vector<Entry> entries;  // each container's, contiguous once it closed
  std::vector<Entry> open;     // entries of the containers still open
  std::vector<OpenFrame> frames;
  std::vector<WriteFrame> stack;
  std::string scratch;
  std::string masked;        // a masked text
  std::string mask_scratch;  // and its stripped value
  std::string tree_text;     // a subtree's text
  std::string piece;         // a value written on its own
  SortHint sort_hints[kSortHints];
  bool in_use = false;

  void reset() {
    constexpr std::size_t kKeep = std::size_t{1} << 16;
    const auto trim = [](auto& v, std::size_t keep) {
      if (v.capacity() > keep) {
        std::remove_reference_t<decltype(v)>().swap(v);
      } else {
        v.clear();
      }
    };
    trim(utf8, kKeep * 4);
    owned.clear();
    subtrees.clear();
    trim(nodes, kKeep);
    trim(error_texts, kKeep);
    trim(entries, kKeep);
    trim(open, kKeep);
    trim(frames, kKeep);
    trim(stack, kKeep);
    trim(scratch, kKeep * 4);
    trim(masked, kKeep * 4);
    trim(mask_scratch, kKeep * 4);
    trim(tree_text, kKeep * 4);
    trim(piece, kKeep * 4);
  }
};

}  // namespace

struct BulkTapeMetadata::Impl {
  Impl(const BulkTape& t, const sanitize::WalkContext& c, BulkTapeSide& s)
      : tape(t), ctx(c), side(s), joined_size(t.ascii ? t.joined_ascii.size() : t.joined.size()), buffers(acquire()),
        utf8(buffers.utf8), owned(buffers.owned), subtrees(buffers.subtrees), nodes(buffers.nodes),
        error_texts(buffers.error_texts), entries(buffers.entries), open(buffers.open), scratch(buffers.scratch) {}
  ~Impl() {
    buffers.reset();
    // Only the thread's buffers are marked in use; fresh ones are not kept.
    if (buffers.in_use) {
      buffers.in_use = false;
    } else {
      delete &buffers;
    }
  }

  static TapeBuffers& thread_buffers() {
    thread_local TapeBuffers buffers;
    return buffers;
  }
  // The thread's buffers, or fresh ones should they be taken.
  static TapeBuffers& acquire() {
    TapeBuffers& mine = thread_buffers();
    if (mine.in_use) return *new TapeBuffers();
    mine.in_use = true;
    return mine;
  }

  const BulkTape& tape;
  const sanitize::WalkContext& ctx;
  BulkTapeSide& side;
  const std::size_t joined_size;
  TapeBuffers& buffers;
  std::size_t pos = 0;
  std::size_t num_pos = 0;
  std::size_t text_pos = 0;
  std::int32_t entry_rule = -1;  // the rule of the key whose value is read next
  // An ASCII joined string's first ESC byte at or past the last text read
  // (joined_size when there is none), so that a text known to hold none
  // skips the sanitizer's search for escape sequences.
  std::size_t next_esc = 0;
  std::string& utf8;
  std::deque<std::string>& owned;
  std::vector<JsonValue>& subtrees;
  std::vector<Node>& nodes;
  std::vector<std::string_view>& error_texts;
  std::vector<Entry>& entries;
  std::vector<Entry>& open;
  std::string& scratch;

  bool word(std::int32_t& w) {
    if (pos >= tape.ops.size()) return false;
    w = tape.ops[pos++];
    return true;
  }

  [[gnu::noinline]] bool long_text(std::int32_t len, std::string_view& out) {
    std::string& s = owned.emplace_back();
    if (!side.long_text(static_cast<std::size_t>(-(static_cast<std::int64_t>(len) + 1)), s)) return false;
    out = s;
    return true;
  }

  // Reads a text; `may_hold_esc` is set false when it is known to hold no
  // escape-sequence introducer.
  bool text(std::string_view& out, bool& may_hold_esc) {
    may_hold_esc = true;
    std::int32_t len;
    if (!word(len)) return false;
    if (len < 0) return long_text(len, out);
    const auto n = static_cast<std::size_t>(len);
    if (n > joined_size - text_pos) return false;
    if (tape.ascii) {
      out = tape.joined_ascii.substr(text_pos, n);
      // An ASCII text can hold no U+009B; only ESC bytes are looked for.
      if (next_esc < text_pos) {
        const void* hit = std::memchr(tape.joined_ascii.data() + text_pos, 0x1B, joined_size - text_pos);
        next_esc = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - tape.joined_ascii.data())
                       : joined_size;
      }
      may_hold_esc = next_esc < text_pos + n;
    } else {
      const std::size_t at = utf8.size();
      append_utf16_as_utf8(tape.joined.substr(text_pos, n), utf8);
      out = std::string_view(utf8).substr(at);
    }
    text_pos += n;
    return true;
  }
  bool text(std::string_view& out) {
    bool may_hold_esc;
    return text(out, may_hold_esc);
  }

  std::uint32_t raw(std::string text) {
    owned.push_back(std::move(text));
    nodes.push_back(Node{kRawText, 0, 0, owned.back()});
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }

  // Reads one value into a new node; a container with entries opens a frame.
  // Inlined into the loop of run(), its one caller but for the root.
  [[gnu::always_inline]] bool value(std::vector<OpenFrame>& frames) {
    std::int32_t token;
    if (!word(token)) return false;
    const auto index = static_cast<std::uint32_t>(nodes.size());
    // Filled in place: a node put together aside and then copied stalls on
    // the copy. A failure ends the whole index, so a half-filled node is moot.
    Node& n = nodes.emplace_back();
    n.token = token;
    switch (token) {
      case kTapeNull: case kTapeTrue: case kTapeFalse: case kTapeMaxDepth:
      case kTapeCircular: case kTapeUnsupported: case kTapeRedacted:
        break;
      case kTapeNumber:
        if (num_pos >= tape.nums.size()) return false;
        n.a = static_cast<std::uint32_t>(num_pos++);
        break;
      case kTapeString: {
        bool may_hold_esc;
        if (!text(n.text, may_hold_esc)) return false;
        n.a = may_hold_esc ? 1 : 0;
        break;
      }
      case kTapeMasked: {
        const std::int32_t rule = entry_rule;
        if (rule < 0 || static_cast<std::size_t>(rule) >= ctx.maskingRules.size()) return false;
        n.a = static_cast<std::uint32_t>(rule);
        if (!text(n.text)) return false;
        break;
      }
      case kTapeError: {
        std::int32_t bits;
        if (!word(bits) || bits < 0 || bits > 7) return false;
        n.a = static_cast<std::uint32_t>(bits);
        n.b = static_cast<std::uint32_t>(error_texts.size());
        for (int i = 0; i < 3; ++i) {
          if ((bits & (1 << i)) == 0) continue;
          std::string_view t;
          if (!text(t)) return false;
          error_texts.push_back(t);
        }
        break;
      }
      case kTapeObject:
      case kTapeArray: {
        std::int32_t raw_length;
        if (!word(raw_length)) return false;
        const auto length = static_cast<std::uint32_t>(raw_length);
        const bool is_array = token == kTapeArray;
        const std::uint32_t cap = is_array ? MAX_ARRAY_ITEMS : MAX_OBJECT_KEYS;
        n.a = static_cast<std::uint32_t>(entries.size());
        if (length > 0) frames.push_back(OpenFrame{index, length, std::min(length, cap), open.size(), is_array});
        break;
      }
      case kTapeForeign: {
        std::int32_t i;
        if (!word(i) || i < 0) return false;
        auto tree = side.subtree(static_cast<std::size_t>(i));
        if (!tree) return false;
        n.a = static_cast<std::uint32_t>(subtrees.size());
        subtrees.push_back(std::move(*tree));
        break;
      }
      default:
        return false;
    }
    return true;
  }

  // Moves a closed container's entries to `entries`, settled as the walks
  // settle them.
  void close(const OpenFrame& f) {
    Entry* first = open.data() + f.first_open;
    Entry* last = open.data() + open.size();
    const auto begin = static_cast<std::uint32_t>(entries.size());
    if (f.is_array) {
      entries.insert(entries.end(), first, last);
      if (f.length > MAX_ARRAY_ITEMS) {
        std::string marker = "[";
        marker += std::to_string(f.length - MAX_ARRAY_ITEMS);
        marker += " items omitted]";
        entries.push_back(Entry{{}, raw(std::move(marker))});
      }
    } else {
      // Of equal keys the later one wins, in the place of the first.
      const auto keep = [&](const Entry& e) {
        if (entries.size() > begin && same_key(entries.back().key, e.key)) {
          entries.back().value = e.value;
        } else {
          entries.push_back(e);
        }
      };
      const auto n = static_cast<std::size_t>(last - first);
      if (n <= kSmallObject) {
        const std::uint8_t* order = sort_order(first, n, buffers.sort_hints);
        for (std::size_t i = 0; i < n; ++i) keep(first[order[i]]);
      } else {
        std::stable_sort(first, last, [](const Entry& x, const Entry& y) { return compare_keys(x.key, y.key) < 0; });
        for (const Entry* e = first; e < last; ++e) keep(*e);
      }
      if (f.length > MAX_OBJECT_KEYS) {
        const std::uint32_t marker =
            raw(std::to_string(f.length - MAX_OBJECT_KEYS) + " keys omitted");
        const BulkKey& truncated = truncated_key();
        auto at = std::lower_bound(entries.begin() + begin, entries.end(), truncated.text,
                                   [](const Entry& e, const std::string& k) { return e.key->text < k; });
        if (at != entries.end() && at->key->text == truncated.text) {
          at->value = marker;
        } else {
          entries.insert(at, Entry{&truncated, marker});
        }
      }
    }
    open.resize(f.first_open);
    Node& n = nodes[f.node];
    n.a = begin;
    n.b = static_cast<std::uint32_t>(entries.size()) - begin;
  }

  bool run() {
    if (!tape.ascii) utf8.reserve(tape.joined.size() * 3);
    if (tape.ascii && joined_size > 0) {
      const void* hit = std::memchr(tape.joined_ascii.data(), 0x1B, joined_size);
      next_esc = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - tape.joined_ascii.data()) : joined_size;
    }
    std::vector<OpenFrame>& frames = buffers.frames;
    if (!value(frames)) return false;
    while (!frames.empty()) {
      OpenFrame& f = frames.back();
      if (f.remaining == 0) {
        const OpenFrame done = f;
        frames.pop_back();
        close(done);
        continue;
      }
      --f.remaining;
      const bool is_array = f.is_array;
      Entry& e = open.emplace_back();  // in place, as nodes are
      e.value = static_cast<std::uint32_t>(nodes.size());
      entry_rule = -1;
      if (!is_array) {
        std::int32_t number;
        if (!word(number) || number < 0 || static_cast<std::size_t>(number) >= tape.keys.size()) return false;
        const BulkKey& key = tape.keys[number];
        e.key = &key;
        entry_rule = key.rule;
      }
      if (!value(frames)) return false;  // may grow `frames`
    }
    return pos == tape.ops.size() && num_pos == tape.nums.size() && text_pos == joined_size;
  }

  void put_string(std::string_view text, LineWriter& out, bool may_hold_esc = true) {
    bool redacted;
    if (sanitize::sanitize_string_to(ctx, text, scratch, redacted, may_hold_esc)) {
      put_json_string(scratch, out);
    } else {
      put_json_string(text, out);
    }
  }

  // Writes a scalar node; false for a container, which the caller opens.
  bool put_scalar(const Node& n, LineWriter& out) {
    switch (n.token) {
      case kTapeNull: out.append("null"); return true;
      case kTapeTrue: out.append("true"); return true;
      case kTapeFalse: out.append("false"); return true;
      case kTapeNumber: {
        const double d = tape.nums[n.a];
        if (std::isfinite(d)) {
          put_json_double(d, out);
        } else {
          out.append("null");
        }
        return true;
      }
      case kTapeString: put_string(n.text, out, n.a != 0); return true;
      case kTapeMaxDepth: out.append("\"[MAX_DEPTH]\""); return true;
      case kTapeCircular: out.append("\"[Circular]\""); return true;
      case kTapeUnsupported: out.append("\"[Unsupported]\""); return true;
      case kTapeRedacted: out.append("\"[REDACTED]\""); return true;
      case kTapeMasked:
        sanitize::mask_entry_string_to(n.text, ctx.maskingRules[n.a], buffers.masked, buffers.mask_scratch);
        put_json_string(buffers.masked, out);
        return true;
      case kRawText: put_json_string(n.text, out); return true;
      case kTapeError: {
        // Keys in byte order: message, name, stack.
        std::string_view texts[3];
        std::uint32_t next = n.b;
        for (int i = 0; i < 3; ++i) {
          if (n.a & (1u << i)) texts[i] = error_texts[next++];
        }
        out.append('{');
        bool first = true;
        for (int i : {1, 0, 2}) {
          if ((n.a & (1u << i)) == 0) continue;
          if (!first) out.append(',');
          first = false;
          static constexpr std::string_view kKeys[] = {"\"name\":", "\"message\":", "\"stack\":"};
          out.append(kKeys[i]);
          put_string(texts[i], out);
        }
        out.append('}');
        return true;
      }
      case kTapeForeign: put_tree(subtrees[n.a], out); return true;
      default: return false;
    }
  }

  void put_tree(const JsonValue& tree, LineWriter& out) {
    std::string& text = buffers.tree_text;
    text.clear();
    write_json(tree, text);
    out.append(text);
  }

  void put(std::uint32_t root, LineWriter& out) {
    std::vector<WriteFrame>& stack = buffers.stack;
    const std::size_t base = stack.size();
    auto start = [&](std::uint32_t i) {
      const Node& n = nodes[i];
      if (put_scalar(n, out)) return;
      const bool is_array = n.token == kTapeArray;
      if (n.b == 0) {
        out.append(is_array ? std::string_view("[]") : std::string_view("{}"));
        return;
      }
      out.append(is_array ? '[' : '{');
      stack.push_back(WriteFrame{i, 0});
    };
    start(root);
    while (stack.size() > base) {
      WriteFrame& f = stack.back();
      const Node& n = nodes[f.node];
      if (f.next == n.b) {
        out.append(n.token == kTapeArray ? ']' : '}');
        stack.pop_back();
        continue;
      }
      const Entry& e = entries[n.a + f.next];
      if (n.token == kTapeObject) {
        const std::string_view quoted = e.key->quoted;
        out.room(quoted.size() + 1);
        if (f.next != 0) out.put(',');
        out.put(quoted);
      } else if (f.next != 0) {
        out.append(',');
      }
      ++f.next;
      start(e.value);  // may grow `stack`
    }
  }

  // Node `root` appended to `out`, for the MetadataSource interface.
  void write(std::uint32_t root, std::string& out) {
    std::string& piece = buffers.piece;
    {
      LineWriter w(piece, 64);
      put(root, w);
      w.finish();
    }
    out += piece;
  }

  void write_string(std::string_view text, std::string& out) {
    if (sanitize::sanitize_string_to(ctx, text, scratch)) {
      write_json_string(scratch, out);
    } else {
      write_json_string(text, out);
    }
  }

  // The whole record line, the record's fields merged with the metadata's
  // members as assemble_record_into merges them, through one cursor.
  void write_line(std::string_view level, std::string_view message, std::string_view service,
                  double timestamp_ms, std::size_t size_hint, std::string& storage) {
    LineWriter out(storage, 64 + level.size() + message.size() + service.size() + 32 + size_hint + size_hint / 8);
    const Node& root = nodes[0];
    const JsonValue* tree = root.token == kTapeForeign ? &subtrees[root.a] : nullptr;
    const bool object = root.token == kTapeObject || root.token == kTapeError || (tree != nullptr && tree->is_object());
    const bool null = root.token == kTapeNull || (tree != nullptr && tree->is_null());
    auto field = [&](int index, LineWriter& w) { put_record_field(index, level, message, service, timestamp_ms, w); };
    auto write_whole = [&] { put(0, out); };
    RecordMerge merge(out, !object && !null, field, write_whole);
    if (root.token == kTapeObject) {
      for (std::uint32_t i = 0; i < root.b; ++i) {
        const Entry& e = entries[root.a + i];
        if (!merge.member(e.key->text)) continue;
        out.append(e.key->quoted);
        put(e.value, out);
      }
    } else if (root.token == kTapeError) {
      std::string_view texts[3];
      std::uint32_t next = root.b;
      for (int i = 0; i < 3; ++i) {
        if (root.a & (1u << i)) texts[i] = error_texts[next++];
      }
      static constexpr std::string_view kKeys[] = {"name", "message", "stack"};
      for (int i : {1, 0, 2}) {
        if ((root.a & (1u << i)) == 0 || !merge.member(kKeys[i])) continue;
        put_plain_json_string(kKeys[i], out);
        out.append(':');
        put_string(texts[i], out);
      }
    } else if (object) {
      for (const JsonMember& m : tree->members()) {
        if (!merge.member(m.key)) continue;
        put_json_string(m.key, out);
        out.append(':');
        put_tree(m.value, out);
      }
    }
    merge.finish();
    out.finish();
  }

  const Node* root_object() const {
    return !nodes.empty() && nodes[0].token == kTapeObject ? &nodes[0] : nullptr;
  }
};

BulkTapeMetadata::BulkTapeMetadata(const BulkTape& tape, const sanitize::WalkContext& ctx, BulkTapeSide& side)
    : impl_(new (impl_storage_) Impl(tape, ctx, side)) {
  static_assert(sizeof(Impl) <= sizeof impl_storage_);
}

BulkTapeMetadata::~BulkTapeMetadata() { impl_->~Impl(); }

bool BulkTapeMetadata::index() { return impl_->run(); }

std::size_t BulkTapeMetadata::size_hint() const {
  return impl_->joined_size + impl_->nodes.size() * 8;
}

MetadataSource::Shape BulkTapeMetadata::shape() const {
  const Node& root = impl_->nodes[0];
  switch (root.token) {
    case kTapeObject:
    case kTapeError:
      return Shape::Object;
    case kTapeNull:
      return Shape::Null;
    case kTapeForeign: {
      const JsonValue& tree = impl_->subtrees[root.a];
      if (tree.is_object()) return Shape::Object;
      return tree.is_null() ? Shape::Null : Shape::Other;
    }
    default:
      return Shape::Other;
  }
}

// The root's members: an object's entries, an Error's present texts, or a
// subtree's members.
std::size_t BulkTapeMetadata::member_count() const {
  const Node& root = impl_->nodes[0];
  if (root.token == kTapeObject) return root.b;
  if (root.token == kTapeError) return static_cast<std::size_t>(__builtin_popcount(root.a));
  return impl_->subtrees[root.a].members().size();
}

namespace {
// An Error's present texts in key order (message, name, stack) as bit indices.
int error_member_bit(std::uint32_t bits, std::size_t index) {
  for (int i : {1, 0, 2}) {
    if ((bits & (1u << i)) == 0) continue;
    if (index-- == 0) return i;
  }
  return -1;
}
}  // namespace

std::string_view BulkTapeMetadata::member_key(std::size_t index) const {
  const Node& root = impl_->nodes[0];
  if (root.token == kTapeObject) return impl_->entries[root.a + index].key->text;
  if (root.token == kTapeError) {
    static constexpr std::string_view kKeys[] = {"name", "message", "stack"};
    return kKeys[error_member_bit(root.a, index)];
  }
  return impl_->subtrees[root.a].members()[index].key;
}

void BulkTapeMetadata::write_member_value(std::size_t index, std::string& out) {
  const Node& root = impl_->nodes[0];
  if (root.token == kTapeObject) {
    impl_->write(impl_->entries[root.a + index].value, out);
  } else if (root.token == kTapeError) {
    const int bit = error_member_bit(root.a, index);
    std::uint32_t at = root.b;
    for (int i = 0; i < bit; ++i) {
      if (root.a & (1u << i)) ++at;
    }
    impl_->write_string(impl_->error_texts[at], out);
  } else {
    write_json(impl_->subtrees[root.a].members()[index].value, out);
  }
}

void BulkTapeMetadata::write_whole(std::string& out) { impl_->write(0, out); }

void BulkTapeMetadata::write_line(std::string_view level, std::string_view message, std::string_view service,
                                  double timestamp_ms, std::string& out) {
  impl_->write_line(level, message, service, timestamp_ms, size_hint(), out);
}

}  // namespace talvern::serialize
