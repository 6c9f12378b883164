#include "serialize/json_text_stream.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/tokenizer.h"
#include "serialize/entry_rules.h"
#include "serialize/json_writer.h"
#include "serialize/key_order.h"
#include "serialize/metadata_reader.h"
#include "serialize/pod_stack.h"
#include "serialize/record.h"
#include "sanitize/key_class_cache.h"

namespace talvern::serialize {

namespace {

using text_path::StringRules;
using text_path::items_omitted_text;
using text_path::keys_omitted_text;
using text_path::kTruncatedKey;

// A place where the raw line (that of a context which hides and redacts
// nothing) differs from a writer's: bytes [begin, end) of the writer's
// text (of its line, once write_record has run), where the raw line has
// the bytes [raw_begin, raw_end) of the raw texts.
struct RawChange {
  std::uint32_t begin, end, raw_begin, raw_end;
};
// What a recording writer keeps for the raw line while it reads, in the
// thread's storage: the changes in the order of the text they lie in, and
// the raw line's texts for them. `unsupported`: the text holds a change
// this writer does not record (a hidden container that the raw line
// writes, or a cut marker that the patterns change), and the lines must be
// written another way.
struct DualRecord {
  DualRecord(const sanitize::WalkContext& raw_ctx, std::vector<RawChange>& list, std::string& raw_storage)
      : rules(raw_ctx), changes(list), raw(raw_storage) {
    changes.clear();
  }
  text_path::StringRules rules;
  std::vector<RawChange>& changes;
  LineWriter raw;
  bool unsupported = false;
};

// The line of a metadata text written as the text is read, without a tape:
// every value is sanitized (or hidden, or cut) the moment its token comes,
// into a buffer of member texts, each `"key":value`. An object whose keys
// come in ascending order, all different, and within the key limit (the
// usual nested object) is then already its final text; any other object
// has its members' texts copied into key order when it closes, the last of
// repeated keys kept and the cut applied. The root object's members stay
// where they are and go into the line in key order, merged with the
// record's fields. Values that a key hides, that lie too deep or that an
// array's cut drops are still read (the text must be valid) but nothing of
// them is written. A writer that records (kRecords) also notes, for the
// dual output, where the raw line differs.
template <bool kRecords>
class StreamLineWriter {
 public:
  explicit StreamLineWriter(const sanitize::WalkContext& ctx)
      : rules_(ctx), max_depth_(ctx.config.maxDepth), s_(slot()), out_(s_.segments) {
    if (!sanitize::key_classes_all_plain(ctx)) {
      const sanitize::KeyClassCache::Owner owner = sanitize::key_class_owner(ctx);
      if (!(owner == s_.seen_owner)) {
        s_.seen_owner = owner;
        if (++s_.seen_epoch == kSeenEpochs) {
          for (KeySeen& k : s_.seen) k.tag = 0;
          s_.seen_epoch = 1;
        }
      }
      seen_tag_ = s_.seen_epoch << 8;
      seen_len_ = kSeenKey;
    }
  }
  StreamLineWriter(const StreamLineWriter&) = delete;
  StreamLineWriter& operator=(const StreamLineWriter&) = delete;

  using Change = RawChange;
  // From now on, notes where the line of `raw_ctx` (the raw context of the
  // same configuration) differs.
  void record_changes(const sanitize::WalkContext& raw_ctx) { dual_.emplace(raw_ctx, s_.changes, s_.raw_texts); }
  // What was noted; null when nothing is recorded.
  const DualRecord* dual() const { return dual_ ? &*dual_ : nullptr; }

  ~StreamLineWriter() {
    if (s_.segments.capacity() + s_.reorder.capacity() + s_.keys.capacity() + s_.unescaped.capacity() +
            (s_.members.capacity() + s_.entries.capacity() + s_.ordered.capacity()) * sizeof(Member) +
            s_.order.capacity() * sizeof(Slot) + s_.frames.capacity() * sizeof(Frame) +
            s_.moved.capacity() * sizeof(std::uint32_t) + s_.change_runs.capacity() * sizeof(ChangeRun) +
            (s_.moved_changes.capacity() + s_.changes.capacity()) * sizeof(RawChange) + s_.raw_texts.capacity() >
        kKeepBytes) {
      s_ = Scratch();
    }
  }

  // Reads the trimmed text (neither empty nor "null"); false when it is
  // invalid, or, recording changes, when it holds a hidden container that
  // the raw line writes.
  [[gnu::noinline]] bool read(std::string_view text) {
    text_ = text;
    text_end_ = text.data() + text.size();
    s_.keys.clear();
    s_.frames.clear();
    s_.members.clear();
    s_.entries.clear();
    json::Tokenizer tok(text, s_.unescaped);
    Sink sink{*this, tok};
    if (!tok.parse(sink)) return false;
    if (root_ == Root::Null) root_ = Root::Other;  // a scalar
    return true;
  }

  // The line after a successful read (or with no metadata when nothing was
  // read): `field(index, out)` writes record field `index`.
  template <typename Field>
  void write_record(Field& field, LineWriter& line) {
    const bool whole = root_ == Root::Other;
    auto write_whole = [&] {
      if (recording()) {
        const auto at = static_cast<std::uint32_t>(line.size());
        for (Change& c : dual_->changes) c.begin += at, c.end += at;
      }
      line.append(out_.view());
    };
    RecordMerge merge(line, whole, field, write_whole);
    if (root_ == Root::Object) {
      std::uint32_t* at = recording() ? moved_to(root_count_) : nullptr;
      for (std::size_t k = 0; k < root_entries_.size; ++k) {
        const Member& e = root_entries_.at[k];
        if (root_entries_.repeats && k + 1 < root_entries_.size && same_key(e, root_entries_.at[k + 1])) continue;
        if (!merge.member(key_text(e), e.prefix)) continue;
        if (at) note_moved(at, s_.members.data(), root_count_, e, static_cast<std::uint32_t>(line.size()));
        line.append(out_.view().substr(e.seg_begin, e.seg_end - e.seg_begin));
      }
      if (at) move_changes(0, s_.members.data(), at);
    }
    merge.finish();
  }

 private:
  // What becomes of the next value.
  enum Disp : std::uint8_t {
    kWrite,     // sanitized and written
    kSkip,      // read only: inside a hidden value, or past an array's cut
    kRedact,    // "[REDACTED]" in its place
    kMaxDepth,  // "[MAX_DEPTH]" in its place
    kRule,      // a string is masked by rule_, anything else redacted
  };
  enum class Root : std::uint8_t { Null, Object, Other };

  struct Frame {
    std::uint32_t out_begin;     // just past the bracket
    std::uint32_t first_member;  // objects: in members
    std::uint32_t count;         // members or items read
    std::uint32_t cut_at;        // arrays: where the items past the cut begin
    std::uint32_t depth;         // of the container itself
    std::uint32_t place;         // where in the record: see KeySeen
    std::uint32_t first_change;  // the first change recorded inside it
    bool object;
    bool ordered;  // keys so far strictly ascending
    Disp child;    // kWrite, or kMaxDepth when the children are too deep
  };
  // A member read, or an entry of an object put in order: its key, and its
  // text [seg_begin, seg_end) in the buffer, `"key":value`.
  struct Member {
    std::uint64_t prefix;  // the key's first eight bytes, big-endian
    std::uint32_t key_off;
    std::uint32_t key_len;  // with kDecodedKey set: the key is in keys, not the text
    std::uint32_t seg_begin;
    std::uint32_t seg_end;
  };
  static constexpr std::uint32_t kDecodedKey = std::uint32_t{1} << 31;
  static_assert(sizeof(Member) == 24);
  struct Slot {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  // One member's changes, [first, end) of the list, and where they went.
  struct ChangeRun {
    std::uint32_t at, first, end;
  };
  // An object's entries in key order; when `repeats`, an entry whose key
  // the next one repeats is not one (the last of them is).
  struct Entries {
    const Member* at = nullptr;
    std::size_t size = 0;
    bool repeats = false;
  };
  static constexpr std::size_t kMemoMembers = 16;
  static constexpr unsigned kMemoBits = 6;
  // The key order last found for small objects of a shape: their member
  // count and first key's prefix.
  struct OrderMemo {
    std::uint64_t first = 0;
    std::uint8_t count = 0;
    std::uint8_t perm[kMemoMembers] = {};
  };
  // The class last found for a key at a place in the record. A place is a
  // path of member positions from the root (all items of an array share
  // one), hashed; a record logged again, or the items of an array, meet
  // the same keys at the same places, so that one compare of the key's
  // bytes (at most 16 of them: its prefix and its last eight) stands in
  // for the thread's table. The answers are those of one owner (see
  // key_class_owner) at a time: `tag` holds the key's length and the
  // epoch of the owner it was found under, and a new owner starts a new
  // epoch.
  struct KeySeen {
    std::uint64_t prefix = 0;
    std::uint64_t tail = 0;      // the last eight bytes of a key of 9 to 16
    std::uint32_t tag = 0;       // length | epoch << 8; 0: empty
    std::uint8_t disp = kWrite;  // what the class makes of the value: kRedact, kRule or kWrite
    const config::CompiledMaskRule* rule = nullptr;  // for kRule
  };
  static constexpr unsigned kSeenBits = 9;
  static constexpr std::size_t kSeenKey = 16;
  static constexpr std::uint32_t kSeenEpochs = std::uint32_t{1} << 24;
  static constexpr std::uint32_t kRootPlace = 0x2545F491;
  static std::size_t seen_slot(std::uint32_t place, std::uint32_t index) {
    return ((place + index) * 0x9E3779B1u) >> (32 - kSeenBits);
  }
  // The place of a container that is member `index` of the container at
  // `place` (any item of an array: kItemIndex).
  static constexpr std::uint32_t kItemIndex = 0xFFFFFFFF;
  static std::uint32_t child_place(std::uint32_t place, std::uint32_t index) {
    return std::rotl((place ^ (index + 0x68E31DA4u)) * 0x85EBCA77u, 13) + 0xC2B2AE3Du;
  }

  struct Scratch {
    KeySeen seen[std::size_t{1} << kSeenBits];
    sanitize::KeyClassCache::Owner seen_owner;
    std::uint32_t seen_epoch = 0;
    OrderMemo memo[std::size_t{1} << kMemoBits];
    Member ordered_small[kMemoMembers];
    std::string segments, reorder, keys, unescaped;
    PodStack<Frame> frames;
    PodStack<Member> members;
    std::vector<Member> entries, ordered;
    std::vector<Slot> order;
    std::vector<std::uint32_t> moved;
    std::vector<ChangeRun> change_runs;
    std::vector<RawChange> changes, moved_changes;
    std::string raw_texts;
  };
  static constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
  // The thread's buffers, reused from call to call: nothing on this path
  // runs JavaScript, so no other writer on the thread can be part-way
  // through.
  static Scratch& slot() {
    thread_local Scratch scratch;
    return scratch;
  }

  struct Sink {
    StreamLineWriter& w;
    const json::Tokenizer& tok;
    [[gnu::always_inline]] bool open(bool object) { return w.open(object); }
    [[gnu::always_inline]] void close() {
      if (!w.close_plainly()) w.close();
    }
    [[gnu::always_inline]] void key(std::string_view text, bool decoded) {
      w.key(text, decoded, !tok.string_needs_escape());
    }
    [[gnu::always_inline]] void string(std::string_view text, bool) {
      w.string(text, !tok.string_needs_escape(), tok.string_ascii());
    }
    [[gnu::always_inline]] void plain_key(std::string_view text) { w.key(text, false, true); }
    [[gnu::always_inline]] void plain_string(std::string_view text) { w.string(text, true, true); }
    // Integers are written as their text: the tokenizer need not work out
    // their values.
    static constexpr bool kIntegerText = true;
    [[gnu::always_inline]] void plain_integer(std::uint64_t, std::string_view text) { w.as_written(text); }
    [[gnu::always_inline]] void short_fraction(std::string_view text) { w.as_written(text); }
    bool number(std::string_view text) { return w.number(text); }
    void literal(json::Token t) {
      w.as_written(t == json::Token::True ? std::string_view("true")
                   : t == json::Token::False ? std::string_view("false")
                                             : std::string_view("null"));
    }
  };

  std::uint32_t pos() const { return static_cast<std::uint32_t>(out_.size()); }

  static bool hides(Disp d) { return d == kRedact || d == kRule; }
  bool recording() const { return kRecords && dual_.has_value(); }

  // Records that [begin, pos()) differs in the raw line, which has there
  // what `raw(out)` writes: the value as the raw context writes it, or the
  // depth marker where the value lies too deep (a hidden value is hidden
  // before its depth is looked at; the raw line's is not hidden). A value
  // at the root (no container open) is never too deep.
  template <typename Raw>
  void changed(std::uint32_t begin, Raw&& raw) {
    LineWriter& out = dual_->raw;
    const auto raw_begin = static_cast<std::uint32_t>(out.size());
    if (!s_.frames.empty() && s_.frames.back().child == kMaxDepth) {
      out.append(StringRules::kMaxDepthJson);
    } else {
      raw(out);
    }
    dual_->changes.push_back(Change{begin, pos(), raw_begin, static_cast<std::uint32_t>(out.size())});
  }

  // Where the members' texts went when an object's entries were put in
  // order: one slot per member, in text order, kGone for a member left out.
  static constexpr std::uint32_t kGone = 0xFFFFFFFF;
  std::uint32_t* moved_to(std::size_t n) {
    s_.moved.assign(n, kGone);
    return s_.moved.data();
  }
  // Entry `e` (a member of `m`, n of them, or the cut marker, which holds
  // no change) now begins at `to`.
  static void note_moved(std::uint32_t* at, const Member* m, std::size_t n, const Member& e, std::uint32_t to) {
    const Member* hit = std::lower_bound(m, m + n, e.seg_begin,
                                         [](const Member& x, std::uint32_t b) { return x.seg_begin < b; });
    if (hit != m + n && hit->seg_begin == e.seg_begin) at[hit - m] = to;
  }
  // Whether changes were recorded inside the object `f`, which moves.
  bool moves_changes(const Frame& f) const { return recording() && dual_->changes.size() > f.first_change; }

  // The changes from index `first` on lie in the texts of the members `m`
  // (in text order) and move with them to `at`; those of a member left out
  // go, and the rest are kept in the order of their new places. A member's
  // changes stay in their order, so the members' runs of them are what is
  // put in order (without the heap, unlike a stable sort).
  void move_changes(std::size_t first, const Member* m, const std::uint32_t* at) {
    std::vector<Change>& c = dual_->changes;
    std::vector<ChangeRun>& runs = s_.change_runs;
    runs.clear();
    std::size_t j = 0;
    for (std::size_t k = first; k < c.size();) {
      while (c[k].begin >= m[j].seg_end) ++j;
      std::size_t end = k + 1;
      while (end < c.size() && c[end].begin < m[j].seg_end) ++end;
      if (at[j] != kGone) {
        for (std::size_t i = k; i < end; ++i) {
          c[i].begin = at[j] + (c[i].begin - m[j].seg_begin);
          c[i].end = at[j] + (c[i].end - m[j].seg_begin);
        }
        runs.push_back(ChangeRun{at[j], static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(end)});
      }
      k = end;
    }
    std::sort(runs.begin(), runs.end(), [](const ChangeRun& a, const ChangeRun& b) { return a.at < b.at; });
    std::vector<Change>& moved = s_.moved_changes;
    moved.clear();
    for (const ChangeRun& r : runs) moved.insert(moved.end(), c.begin() + r.first, c.begin() + r.end);
    c.resize(first);
    c.insert(c.end(), moved.begin(), moved.end());
  }

  std::string_view key_text(const Member& m) const {
    const char* base = (m.key_len & kDecodedKey) != 0 ? s_.keys.data() : text_.data();
    return std::string_view(base + m.key_off, m.key_len & ~kDecodedKey);
  }

  // A key read from the text may take its prefix with one load; a decoded
  // one lies in other storage.
  std::uint64_t key_prefix(std::string_view k, bool decoded) const {
    return key_order_prefix(k, decoded ? nullptr : text_end_);
  }
  bool key_before(const Member& a, const Member& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return key_text(a) < key_text(b);
  }
  bool same_key(const Member& a, const Member& b) const {
    return a.prefix == b.prefix && key_text(a) == key_text(b);
  }

  // The disposition of the value whose token has come. An array's item
  // gets its comma (or, past the cut, nothing) here.
  [[gnu::always_inline]] Disp begin_value() {
    if (!in_array_) return next_;
    Frame& f = s_.frames.back();
    if (f.count >= MAX_ARRAY_ITEMS) [[unlikely]] {
      if (f.count == MAX_ARRAY_ITEMS) f.cut_at = pos();
      ++f.count;
      return kSkip;
    }
    if (f.count != 0) out_.append(',');
    ++f.count;
    return f.child;
  }

  // A value that is not written as it is: its replacement, if any.
  void replace_scalar(Disp d) {
    if (hides(d)) {
      out_.append(StringRules::kRedactedJson);
    } else if (d == kMaxDepth) {
      out_.append(StringRules::kMaxDepthJson);
    }
    if (skip_level_ == 0) next_ = kWrite;
  }

  // A literal, or a number whose text is its output form.
  [[gnu::always_inline]] void as_written(std::string_view text) {
    const Disp d = begin_value();
    if (d != kWrite) [[unlikely]] {
      const std::uint32_t begin = pos();
      replace_scalar(d);
      if (recording() && hides(d)) changed(begin, [&](LineWriter& raw) { raw.append(text); });
      return;
    }
    out_.append(text);
  }

  [[gnu::always_inline]] void string(std::string_view text, bool plain, bool ascii) {
    const Disp d = begin_value();
    const std::uint32_t begin = pos();
    // Whether the raw line has another text here: a hidden value, or one
    // the patterns changed.
    bool differs;
    if (d != kWrite) [[unlikely]] {
      if (d == kRule) {
        rules_.write_masked(text, *rule_, out_);
        next_ = kWrite;
      } else {
        replace_scalar(d);
      }
      differs = hides(d);
    } else {
      differs = rules_.write_string(text, out_, plain, ascii);
    }
    if (recording() && differs) [[unlikely]] {
      changed(begin, [&](LineWriter& raw) { dual_->rules.write_string(text, raw, plain, ascii); });
    }
  }

  // Any other number: its kind decides its form, as the tape's writer has it.
  bool number(std::string_view t) {
    const Disp d = begin_value();
    // Integers in range are written as their own text (the syntax is
    // checked: no leading zero, no "-0").
    bool integer = false;
    if (t[0] != '-') {
      integer = json::number_as_u64(t).has_value();
    } else {
      integer = json::number_as_negative_i64(t).has_value();
    }
    const std::uint32_t begin = pos();
    if (integer || number_is_written_form(t)) {
      if (d != kWrite) {
        replace_scalar(d);
        if (recording() && hides(d)) changed(begin, [&](LineWriter& raw) { raw.append(t); });
      } else {
        out_.append(t);
      }
      return true;
    }
    const std::optional<double> v = json::number_as_double(t);
    if (!v) return false;
    if (d != kWrite) {
      replace_scalar(d);
      if (recording() && hides(d)) changed(begin, [&](LineWriter& raw) { put_json_double(*v, raw); });
    } else {
      put_json_double(*v, out_);
    }
    return true;
  }

  [[gnu::always_inline]] bool open(bool object) {
    // The 128th open container rejects the text before anything deeper is
    // read.
    if (open_count_ >= MAX_METADATA_NESTING) return false;
    ++open_count_;
    const Disp d = begin_value();
    if (d != kWrite) [[unlikely]] {
      const std::uint32_t begin = pos();
      if (hides(d)) {
        out_.append(StringRules::kRedactedJson);
      } else if (d == kMaxDepth) {
        out_.append(StringRules::kMaxDepthJson);
      }
      if (recording() && hides(d)) {
        // Too deep, the raw line has the depth marker; otherwise the whole
        // container, which this writer does not write: it stops here, and
        // the lines are written the other way.
        if (s_.frames.back().child != kMaxDepth) {
          dual_->unsupported = true;
          return false;
        }
        changed(begin, [](LineWriter&) {});
      }
      ++skip_level_;
      next_ = kSkip;
      in_array_ = false;
      return true;
    }
    std::uint32_t depth = 0;
    std::uint32_t place = kRootPlace;
    if (s_.frames.empty()) {
      root_ = object ? Root::Object : Root::Other;
    } else {
      const Frame& parent = s_.frames.back();
      depth = parent.depth + 1;
      place = child_place(parent.place, parent.object ? parent.count - 1 : kItemIndex);
    }
    out_.append(object ? '{' : '[');
    // Stored field by field into its place, as a member is (see key());
    // push() leaves every field to be set here.
    Frame& f = s_.frames.push();
    f.out_begin = pos();
    f.first_member = static_cast<std::uint32_t>(s_.members.size());
    f.count = 0;
    f.cut_at = 0;
    f.first_change = recording() ? static_cast<std::uint32_t>(dual_->changes.size()) : 0;
    f.depth = depth;
    f.place = place;
    f.object = object;
    f.ordered = true;
    f.child = depth + std::uint64_t{1} > max_depth_ ? kMaxDepth : kWrite;
    in_array_ = !object;
    return true;
  }

  [[gnu::always_inline]] void key(std::string_view text, bool decoded, bool plain) {
    if (skip_level_ != 0) return;
    Frame& f = s_.frames.back();
    const std::size_t len = text.size();
    const std::uint64_t prefix = key_prefix(text, decoded);
    std::uint32_t key_off;
    if (decoded) {
      key_off = static_cast<std::uint32_t>(s_.keys.size());
      s_.keys.append(text);
    } else {
      key_off = static_cast<std::uint32_t>(text.data() - text_.data());
    }
    const std::uint32_t index = f.count++;
    // The comma, the key and its colon, in one room.
    out_.room(len + 4);
    if (index != 0) {
      Member& prev = s_.members.back();
      prev.seg_end = pos();
      if (f.ordered) f.ordered = prev.prefix < prefix || (prev.prefix == prefix && key_text(prev) < text);
      out_.put(',');
    }
    // The member's fields are stored straight into its place: a Member put
    // together on the stack and then copied is read back with wider loads
    // than it was written with, and the processor waits for those stores.
    // seg_end is set when the next member or the object's end comes.
    Member& m = s_.members.push();
    m.prefix = prefix;
    m.key_off = key_off;
    m.key_len = static_cast<std::uint32_t>(len) | (decoded ? kDecodedKey : 0);
    m.seg_begin = pos();
    if (plain) {
      char* c = out_.cursor();
      c[0] = '"';
      LineWriter::copy(c + 1, text.data(), len);
      c[len + 1] = '"';
      c[len + 2] = ':';
      out_.advance(len + 3);
    } else {
      put_json_string(text, out_);
      out_.append(':');
    }
    const Disp d = key_disp(text, prefix, f.place, index);
    next_ = d == kWrite ? f.child : d;
  }

  // What member `index`'s key at `place` (whose prefix is given) makes of
  // its value: kRedact, kRule (rule_ then set) or kWrite.
  [[gnu::always_inline]] Disp key_disp(std::string_view key, std::uint64_t prefix, std::uint32_t place,
                                       std::uint32_t index) {
    const std::size_t len = key.size();
    // Keys of 1 to kSeenKey bytes are remembered (none when every key is
    // Plain: seen_len_ is 0 then).
    if (len - 1 >= seen_len_) return disp_of(classify(key));
    std::uint64_t tail = 0;
    if (len > 8) std::memcpy(&tail, key.data() + len - 8, 8);
    KeySeen& seen = s_.seen[seen_slot(place, index)];
    const std::uint32_t tag = seen_tag_ | static_cast<std::uint32_t>(len);
    if (seen.tag == tag && seen.prefix == prefix && seen.tail == tail) {
      rule_ = seen.rule;
      return static_cast<Disp>(seen.disp);
    }
    const Disp d = disp_of(classify(key));
    seen.prefix = prefix;
    seen.tail = tail;
    seen.tag = tag;
    seen.disp = d;
    seen.rule = d == kRule ? rule_ : nullptr;
    return d;
  }

  sanitize::KeyClass classify(std::string_view key) {
    if (!keys_) keys_.emplace(rules_.context());
    return keys_->classify(key);
  }

  Disp disp_of(const sanitize::KeyClass& cls) {
    switch (cls.kind) {
      case sanitize::KeyClass::Sensitive:
        return kRedact;
      case sanitize::KeyClass::Rule:
        rule_ = cls.rule;
        return kRule;
      case sanitize::KeyClass::Plain:
        break;
    }
    return kWrite;
  }

  // The usual close, inline: a written array within its item limit, or a
  // nested object whose keys came in order or whose shape's last order
  // holds. False leaves it to close().
  [[gnu::always_inline]] bool close_plainly() {
    if (skip_level_ != 0 || s_.frames.size() == 1) return false;
    Frame& f = s_.frames.back();
    if (f.object) {
      if (!f.ordered) {
        // Two members at least.
        if (f.count > kMemoMembers) return false;
        s_.members.back().seg_end = pos();
        if (!reorder_as_before(f)) return false;
      } else if (f.count > MAX_OBJECT_KEYS) {
        return false;
      }
      s_.members.truncate(f.first_member);
      out_.append('}');
    } else {
      if (f.count > MAX_ARRAY_ITEMS) return false;
      out_.append(']');
    }
    --open_count_;
    s_.frames.pop();
    in_array_ = !s_.frames.back().object;
    return true;
  }

  [[gnu::noinline]] void close() {
    --open_count_;
    if (skip_level_ != 0) {
      if (--skip_level_ == 0) {
        next_ = kWrite;
        in_array_ = !s_.frames.empty() && !s_.frames.back().object;
      }
      return;
    }
    const Frame f = s_.frames.back();
    s_.frames.pop();
    if (f.object) {
      if (f.count != 0) s_.members.back().seg_end = pos();
      if (s_.frames.empty()) {
        root_entries_ = order_members(f);
        root_count_ = f.count;
      } else {
        if (!f.ordered || f.count > MAX_OBJECT_KEYS) {
          // The entries' texts in order, in place of the members'.
          const Entries e = order_members(f);
          // The entries are at most the members' texts and the marker's,
          // which all lie past the object's start.
          std::string& r = s_.reorder;
          const std::size_t most = out_.size() - f.out_begin + 16;
          if (r.size() < most) r.resize(most + most / 2);
          char* to = r.data();
          const char* base = out_.view().data();
          const Member* members = s_.members.data() + f.first_member;
          std::uint32_t* at = moves_changes(f) ? moved_to(f.count) : nullptr;
          for (std::size_t k = 0; k < e.size; ++k) {
            const Member& m = e.at[k];
            if (e.repeats && k + 1 < e.size && same_key(m, e.at[k + 1])) continue;
            const std::size_t len = m.seg_end - m.seg_begin;
            *to = ',';
            to += to != r.data();
            if (at) note_moved(at, members, f.count, m, f.out_begin + static_cast<std::uint32_t>(to - r.data()));
            LineWriter::copy(to, base + m.seg_begin, len);
            to += len;
          }
          if (at) move_changes(f.first_change, members, at);
          out_.rewind(f.out_begin);
          out_.append(std::string_view(r.data(), static_cast<std::size_t>(to - r.data())));
        }
        s_.members.truncate(f.first_member);
        out_.append('}');
      }
    } else {
      if (f.count > MAX_ARRAY_ITEMS) {
        out_.rewind(f.cut_at);
        out_.append(',');
        const std::string marker = items_omitted_text(f.count - MAX_ARRAY_ITEMS);
        if (f.child == kMaxDepth) {
          out_.append(StringRules::kMaxDepthJson);
        } else if (rules_.write_string(marker, out_) && recording()) {
          dual_->unsupported = true;
        }
      }
      out_.append(']');
    }
    in_array_ = !s_.frames.empty() && !s_.frames.back().object;
  }

  OrderMemo& order_memo(std::uint64_t first_prefix, std::size_t n) {
    return s_.memo[(first_prefix * 0x9E3779B97F4A7C15ULL + n) >> (64 - kMemoBits)];
  }

  // A nested object of at most kMemoMembers members, not in order: its
  // members' texts put in key order by the order remembered for its shape,
  // checked as they are copied. False (nothing changed) when there is no
  // such order or it does not hold.
  bool reorder_as_before(const Frame& f) {
    const Member* m = s_.members.data() + f.first_member;
    const std::size_t n = f.count;
    const OrderMemo& memo = order_memo(m[0].prefix, n);
    if (memo.count != n || memo.first != m[0].prefix) return false;
    std::string& r = s_.reorder;
    const std::size_t most = out_.size() - f.out_begin;
    if (r.size() < most) r.resize(most + most / 2);
    char* to = r.data();
    const char* base = out_.view().data();
    const Member* prev = &m[memo.perm[0]];
    std::size_t len = prev->seg_end - prev->seg_begin;
    LineWriter::copy_piece(to, base + prev->seg_begin, len);
    to += len;
    for (std::size_t k = 1; k < n; ++k) {
      const Member* cur = &m[memo.perm[k]];
      if (!key_before(*prev, *cur)) return false;
      len = cur->seg_end - cur->seg_begin;
      *to++ = ',';
      LineWriter::copy_piece(to, base + cur->seg_begin, len);
      to += len;
      prev = cur;
    }
    if (moves_changes(f)) {
      // Where each member's text now begins, from the lengths before it.
      std::uint32_t* at = moved_to(n);
      std::uint32_t next = f.out_begin;
      for (std::size_t k = 0; k < n; ++k) {
        const Member& x = m[memo.perm[k]];
        at[memo.perm[k]] = next;
        next += x.seg_end - x.seg_begin + 1;
      }
      move_changes(f.first_change, m, at);
    }
    out_.rewind(f.out_begin);
    out_.append(std::string_view(r.data(), static_cast<std::size_t>(to - r.data())));
    return true;
  }

  // The members of a small object in key order, in `ordered`. Objects of
  // one shape tend to recur (the items of an array, the same record logged
  // again), so the order found for a shape is remembered per thread and
  // tried first: if it puts the keys in strictly ascending order, that is
  // their order, and they are all different. `repeats` tells whether some
  // key may come twice.
  const Member* small_order(const Member* m, std::size_t n, bool& repeats) {
    Member* out = s_.ordered_small;
    OrderMemo& memo = order_memo(m[0].prefix, n);
    if (memo.count == n && memo.first == m[0].prefix) {
      out[0] = m[memo.perm[0]];
      std::size_t k = 1;
      for (; k < n; ++k) {
        out[k] = m[memo.perm[k]];
        if (!key_before(out[k - 1], out[k])) break;
      }
      if (k == n) {
        repeats = false;
        return out;
      }
    }
    // A stable insertion sort of the indices, so that repeated keys stay
    // in text order.
    std::uint8_t idx[kMemoMembers] = {};
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<std::uint8_t>(i);
      std::size_t j = i;
      for (; j > 0 && key_before(m[x], m[idx[j - 1]]); --j) idx[j] = idx[j - 1];
      idx[j] = x;
    }
    repeats = false;
    out[0] = m[idx[0]];
    for (std::size_t k = 1; k < n; ++k) {
      out[k] = m[idx[k]];
      if (same_key(out[k - 1], out[k])) repeats = true;
    }
    if (!repeats) {
      memo.count = static_cast<std::uint8_t>(n);
      memo.first = m[0].prefix;
      std::memcpy(memo.perm, idx, n);
    }
    return out;
  }

  // The entries of the object `f` in key order: of repeated keys the last,
  // the first MAX_OBJECT_KEYS of them, and past those the "_truncated"
  // entry (whose text is written at the buffer's end), in its place or in
  // place of a member of that name.
  Entries order_members(const Frame& f) {
    Member* m = s_.members.data() + f.first_member;
    const std::size_t n = f.count;
    Entries e{m, n, false};
    if (!f.ordered) {
      e.repeats = true;
      if (n <= kMemoMembers) {
        e.at = small_order(m, n, e.repeats);
      } else {
        s_.order.resize(n);
        for (std::size_t k = 0; k < n; ++k) s_.order[k] = Slot{m[k].prefix, static_cast<std::uint32_t>(k)};
        std::sort(s_.order.begin(), s_.order.end(), [this, m](const Slot& a, const Slot& b) {
          if (a.prefix != b.prefix) return a.prefix < b.prefix;
          const int c = key_text(m[a.index]).compare(key_text(m[b.index]));
          return c < 0 || (c == 0 && a.index < b.index);
        });
        s_.ordered.resize(n);
        for (std::size_t k = 0; k < n; ++k) s_.ordered[k] = m[s_.order[k].index];
        e.at = s_.ordered.data();
      }
    }
    if (n <= MAX_OBJECT_KEYS) return e;
    // Past the key limit: the kept entries, then the marker among them.
    std::vector<Member>& entries = s_.entries;
    entries.clear();
    for (std::size_t k = 0; k < n; ++k) {
      if (e.repeats && k + 1 < n && same_key(e.at[k], e.at[k + 1])) continue;
      entries.push_back(e.at[k]);
    }
    e = Entries{entries.data(), entries.size(), false};
    if (entries.size() <= MAX_OBJECT_KEYS) return e;
    const std::size_t omitted = entries.size() - MAX_OBJECT_KEYS;
    entries.resize(MAX_OBJECT_KEYS);
    const auto at = std::lower_bound(entries.begin(), entries.end(), kTruncatedKey,
                                     [&](const Member& x, std::string_view k) { return key_text(x) < k; });
    Member marker;
    marker.prefix = key_order_prefix(kTruncatedKey);
    marker.key_off = static_cast<std::uint32_t>(s_.keys.size());
    marker.key_len = static_cast<std::uint32_t>(kTruncatedKey.size()) | kDecodedKey;
    s_.keys.append(kTruncatedKey);
    marker.seg_begin = pos();
    out_.append("\"_truncated\":");
    const std::string text = keys_omitted_text(omitted);
    const sanitize::KeyClass cls = classify(kTruncatedKey);
    // A marker the raw line writes otherwise is left to the other way.
    if (cls.kind == sanitize::KeyClass::Sensitive) {
      out_.append(StringRules::kRedactedJson);
      if (recording()) dual_->unsupported = true;
    } else if (cls.kind == sanitize::KeyClass::Rule) {
      rules_.write_masked(text, *cls.rule, out_);
      if (recording()) dual_->unsupported = true;
    } else if (f.depth + std::uint64_t{1} > max_depth_) {
      out_.append(StringRules::kMaxDepthJson);
    } else if (rules_.write_string(text, out_) && recording()) {
      dual_->unsupported = true;
    }
    marker.seg_end = pos();
    if (at != entries.end() && key_text(*at) == kTruncatedKey) {
      *at = marker;
    } else {
      entries.insert(at, marker);
    }
    return Entries{entries.data(), entries.size(), false};
  }

  StringRules rules_;
  // Made at the first key that is not remembered.
  std::optional<sanitize::KeyClassCache> keys_;
  const std::uint64_t max_depth_;
  Scratch& s_;
  LineWriter out_;
  std::string_view text_;
  const char* text_end_ = nullptr;
  const config::CompiledMaskRule* rule_ = nullptr;
  std::uint32_t seen_tag_ = 0;    // the epoch of the context's owner << 8
  std::size_t seen_len_ = 0;      // kSeenKey, or 0 when every key is Plain
  std::uint32_t skip_level_ = 0;  // hidden containers open
  std::uint32_t open_count_ = 0;  // every container open
  Disp next_ = kWrite;            // of the next value that is no array item
  bool in_array_ = false;         // the innermost container is a written array
  Root root_ = Root::Null;
  Entries root_entries_;
  std::uint32_t root_count_ = 0;  // the root object's members
  std::optional<DualRecord> dual_;
};

// Reads the metadata text (none when empty or "null"); false when the
// writer declines it.
template <bool kRecords>
bool read_text(StreamLineWriter<kRecords>& writer, std::string_view text) {
  return text.empty() || text == "null" || writer.read(text);
}

// The record line after read_text, in the bytes of `storage`.
template <bool kRecords>
std::string_view write_line(StreamLineWriter<kRecords>& writer, std::string_view level, std::string_view message,
                            double timestamp, std::string_view service, std::size_t text_size,
                            std::string& storage) {
  const std::size_t fields_size = level.size() + message.size() + service.size() + 32;
  auto field = text_path::record_field_writer(level, message, service, timestamp);
  LineWriter out(storage, 64 + fields_size + text_size + text_size / 8);
  writer.write_record(field, out);
  return out.view();
}

}  // namespace

std::optional<StreamDualLines> write_stream_dual_lines(std::string_view level, std::string_view message,
                                                       double timestamp, std::string_view service,
                                                       std::string_view text, const sanitize::WalkContext& masked,
                                                       const sanitize::WalkContext& raw, std::string& masked_storage,
                                                       std::string& raw_storage) {
  StreamLineWriter<true> writer(masked);
  writer.record_changes(raw);
  if (!read_text(writer, text)) return std::nullopt;
  const DualRecord& dual = *writer.dual();
  if (dual.unsupported) return std::nullopt;
  const std::string_view line = write_line(writer, level, message, timestamp, service, text.size(), masked_storage);
  // The raw line: the masked one, with the raw texts in place of the changes.
  const std::string_view raw_texts = dual.raw.view();
  LineWriter raw_out(raw_storage, line.size() + raw_texts.size() + 16);
  std::size_t copied = 0;
  for (const RawChange& c : dual.changes) {
    raw_out.append(line.substr(copied, c.begin - copied));
    raw_out.append(raw_texts.substr(c.raw_begin, c.raw_end - c.raw_begin));
    copied = c.end;
  }
  raw_out.append(line.substr(copied));
  return StreamDualLines{line, raw_out.view()};
}

std::optional<std::string_view> write_stream_line(std::string_view level, std::string_view message,
                                                  double timestamp, std::string_view service,
                                                  std::string_view text, const sanitize::WalkContext& ctx,
                                                  std::string& storage) {
  StreamLineWriter<false> writer(ctx);
  if (!read_text(writer, text)) return std::nullopt;
  return write_line(writer, level, message, timestamp, service, text.size(), storage);
}

}  // namespace talvern::serialize
