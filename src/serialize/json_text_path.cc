// The JSON-text path: read the metadata text once, cut its containers to
// size once, and write the record line with the sanitizing rules applied.
// The single line is written while the text is read (one pass, no tape);
// the dual output reads the text into a tape and writes it twice (masked,
// raw). The tree walks that build a sanitized tree (a copy, or in place)
// serve callers that want the tree itself.
//
// Every tree pass (the cut, the walks, the writer) is
// iterative with an explicit stack, so its native stack use does not depend
// on how deeply the input nests.
#include "serialize/json_text_path.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "json/tokenizer.h"
#include "sanitize/field_masking.h"
#include "sanitize/key_class_cache.h"
#include "sanitize/string_sanitizer.h"
#include "serialize/json_writer.h"
#include "serialize/metadata_reader.h"
#include "serialize/record.h"

namespace talvern::serialize {

namespace {

constexpr std::string_view kMaxDepthText = "[MAX_DEPTH]";
constexpr std::string_view kRedactedText = "[REDACTED]";
constexpr std::string_view kTruncatedKey = "_truncated";

JsonValue text_value(std::string_view text) { return JsonValue::string(std::string(text)); }

// One container of the source tree whose output is being filled. The output
// container has room reserved for every child, so the addresses of the
// children already placed stay valid while deeper frames fill them.
struct WalkFrame {
  const JsonValue* src;
  JsonValue* dst;
  std::size_t next;
  std::uint64_t depth;  // of the container itself; wide so depth + 1 cannot wrap
};

class SanitizeWalk {
 public:
  explicit SanitizeWalk(const sanitize::WalkContext& ctx)
      : ctx_(ctx), max_depth_(ctx.config.maxDepth) {}

  JsonValue run(const JsonValue& value, std::uint64_t depth) {
    JsonValue root = open(value, depth);
    enter(value, root, depth);
    while (!stack_.empty()) step();
    return root;
  }

 private:
  // The output for `v` at `depth`. A container comes back empty with room
  // for its children, which the frame loop adds.
  JsonValue open(const JsonValue& v, std::uint64_t depth) const {
    if (depth > max_depth_) return text_value(kMaxDepthText);
    switch (v.kind()) {
      case JsonValue::Kind::Null:
        return JsonValue::null();
      case JsonValue::Kind::Bool:
        return JsonValue::boolean(v.as_bool());
      case JsonValue::Kind::UInt:
        return JsonValue::uint(v.as_uint());
      case JsonValue::Kind::Int:
        return JsonValue::int64(v.as_int());
      case JsonValue::Kind::Double:
        return JsonValue::number(v.as_double());
      case JsonValue::Kind::String:
        return JsonValue::string(sanitize::sanitize_string(ctx_, v.as_string()));
      case JsonValue::Kind::Array: {
        JsonValue out = JsonValue::array();
        out.items().reserve(v.items().size());
        return out;
      }
      case JsonValue::Kind::Object: {
        JsonValue out = JsonValue::object();
        out.members().reserve(v.members().size());
        return out;
      }
    }
    return JsonValue::null();
  }

  void enter(const JsonValue& src, JsonValue& dst, std::uint64_t depth) {
    const bool has_children = (dst.is_array() && !src.items().empty()) ||
                              (dst.is_object() && !src.members().empty());
    if (has_children) stack_.push_back(WalkFrame{&src, &dst, 0, depth});
  }

  void step() {
    WalkFrame& frame = stack_.back();
    JsonValue* dst = frame.dst;
    const std::uint64_t child_depth = frame.depth + 1;

    if (frame.src->is_array()) {
      const auto& items = frame.src->items();
      if (frame.next == items.size()) {
        stack_.pop_back();
        return;
      }
      const JsonValue& child = items[frame.next++];
      dst->items().push_back(open(child, child_depth));
      enter(child, dst->items().back(), child_depth);  // may invalidate `frame`
      return;
    }

    const auto& members = frame.src->members();
    if (frame.next == members.size()) {
      stack_.pop_back();
      return;
    }
    const JsonMember& m = members[frame.next++];
    const sanitize::KeyClass cls = sanitize::cached_key_class(ctx_, m.key);
    switch (cls.kind) {
      case sanitize::KeyClass::Sensitive:
        dst->members().push_back(JsonMember{m.key, text_value(kRedactedText)});
        return;
      case sanitize::KeyClass::Rule:
        // Under a rule only strings are masked; any other value, containers
        // included, is hidden whole and never looked into.
        if (m.value.is_string()) {
          dst->members().push_back(JsonMember{
              m.key, JsonValue::string(sanitize::apply_mask_rule(
                         sanitize::strip_ansi(m.value.as_string()), *cls.rule))});
        } else {
          dst->members().push_back(JsonMember{m.key, text_value(kRedactedText)});
        }
        return;
      case sanitize::KeyClass::Plain:
        break;
    }
    // Source keys are unique and sorted, so appending keeps the output's
    // order without a search.
    dst->members().push_back(JsonMember{m.key, open(m.value, child_depth)});
    enter(m.value, dst->members().back().value, child_depth);  // may invalidate `frame`
  }

  const sanitize::WalkContext& ctx_;
  const std::uint64_t max_depth_;
  std::vector<WalkFrame> stack_;
};

// The pieces of a line, into either kind of output.
void emit(std::string_view text, std::string& out) { out += text; }
void emit(std::string_view text, LineWriter& out) { out.append(text); }
void emit_json_string(std::string_view text, std::string& out) { write_json_string(text, out); }
void emit_json_string(std::string_view text, LineWriter& out) { put_json_string(text, out); }
void emit_plain_json_string(std::string_view text, std::string& out) { write_plain_json_string(text, out); }
[[gnu::always_inline]] inline void emit_plain_json_string(std::string_view text, LineWriter& out) {
  put_plain_json_string(text, out);
}

// What both line writers share: the rules for one entry's key and for one
// string, with the key classes from the thread's table and a buffer reused
// for the strings a rule changes. The context must outlive it (and the writers).
class EntryRules {
 public:
  explicit EntryRules(const sanitize::WalkContext& ctx) : ctx_(ctx), keys_(ctx) {}

  // Writes the value of an entry under `key` when the key hides it (a
  // sensitive name, or a masking rule: strings masked, anything else
  // redacted) and answers true; false leaves the value to be walked.
  // `string_value` is the value's text when it is a string.
  template <typename Out>
  [[gnu::always_inline]] bool write_hidden(std::string_view key, const std::string_view* string_value, Out& out) {
    const sanitize::KeyClass cls = keys_.classify(key);
    switch (cls.kind) {
      case sanitize::KeyClass::Sensitive:
        emit(kRedactedJson, out);
        return true;
      case sanitize::KeyClass::Rule:
        if (string_value != nullptr) {
          sanitize::mask_entry_string_to(*string_value, *cls.rule, scratch_->masked, scratch_->stripped);
          emit_json_string(scratch_->masked, out);
        } else {
          emit(kRedactedJson, out);
        }
        return true;
      case sanitize::KeyClass::Plain:
        return false;
    }
    return false;
  }

  // The class of an entry's key, for writers that write its value later.
  [[gnu::always_inline]] sanitize::KeyClass classify(std::string_view key) { return keys_.classify(key); }

  // A string value under a masking rule's entry.
  template <typename Out>
  void write_masked(std::string_view text, const config::CompiledMaskRule& rule, Out& out) {
    sanitize::mask_entry_string_to(text, rule, scratch_->masked, scratch_->stripped);
    emit_json_string(scratch_->masked, out);
  }

  // A walked string value: escapes removed, cut, patterns redacted.
  // Answers whether the patterns changed it.
  // `plain`: no byte of the text needs a JSON escape; `ascii`: every byte
  // is below 0x80. Together they rule out any escape sequence (an ESC byte
  // would need an escape, U+009B is not ASCII), so that step is skipped.
  template <typename Out>
  [[gnu::always_inline]] bool write_string(std::string_view text, Out& out, bool plain = false, bool ascii = false) {
    bool redacted = false;
    if (sanitize::sanitize_string_to(ctx_, text, scratch_->sanitized, redacted, !(plain && ascii))) {
      emit_json_string(scratch_->sanitized, out);
    } else if (plain) {
      emit_plain_json_string(text, out);
    } else {
      emit_json_string(text, out);
    }
    return redacted;
  }

  static constexpr std::string_view kRedactedJson = "\"[REDACTED]\"";
  static constexpr std::string_view kMaxDepthJson = "\"[MAX_DEPTH]\"";

 private:
  // Texts a rule made, kept per thread so that their storage is reused
  // from call to call (nothing on this path runs JavaScript, so no call can
  // begin on this thread while a writer uses them). Given back beyond a
  // bound, so one huge value does not stay resident.
  struct Scratch {
    std::string sanitized, masked, stripped;
  };
  class ThreadScratch {
   public:
    ThreadScratch() : s_(slot()) {}
    ~ThreadScratch() {
      for (std::string* t : {&s_.sanitized, &s_.masked, &s_.stripped}) {
        if (t->capacity() > kKeepBytes) std::string().swap(*t);
      }
    }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;
    Scratch* operator->() { return &s_; }

   private:
    static constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
    static Scratch& slot() {
      thread_local Scratch scratch;
      return scratch;
    }
    Scratch& s_;
  };

  const sanitize::WalkContext& ctx_;
  sanitize::KeyClassCache keys_;
  ThreadScratch scratch_;
};

// Writes a cut tree straight into the record line with the walk's rules
// applied on the way out: the text assemble_record gives for
// sanitize_json_value's tree, without building that tree.
class SanitizingTreeWriter final : public TreeMetadata {
 public:
  SanitizingTreeWriter(const JsonValue& metadata, const sanitize::WalkContext& ctx)
      : TreeMetadata(metadata), rules_(ctx), max_depth_(ctx.config.maxDepth) {}

 private:
  struct Frame {
    const JsonValue* container;
    std::size_t next;
    std::uint64_t depth;  // of the container itself
  };

  void write_member(const JsonMember& member, std::string& out) override {
    entry(member, 1, out);
    drain(out);
  }

  void write_value(const JsonValue& value, std::string& out) override {
    open(value, 0, out);
    drain(out);
  }

  // A member's value at `depth`: classified before any depth test, so a
  // hidden value is never looked into.
  void entry(const JsonMember& m, std::uint64_t depth, std::string& out) {
    std::string_view text;
    if (m.value.is_string()) text = m.value.as_string();
    if (!rules_.write_hidden(m.key, m.value.is_string() ? &text : nullptr, out)) open(m.value, depth, out);
  }

  // Writes a scalar or marker whole, or opens a container: its bracket is
  // written and a frame pushed for drain() to fill.
  void open(const JsonValue& v, std::uint64_t depth, std::string& out) {
    if (depth > max_depth_) {
      out += EntryRules::kMaxDepthJson;
      return;
    }
    switch (v.kind()) {
      case JsonValue::Kind::String:
        rules_.write_string(v.as_string(), out);
        return;
      case JsonValue::Kind::Array:
        if (v.items().empty()) {
          out += "[]";
        } else {
          out += '[';
          stack_.push_back(Frame{&v, 0, depth});
        }
        return;
      case JsonValue::Kind::Object:
        if (v.members().empty()) {
          out += "{}";
        } else {
          out += '{';
          stack_.push_back(Frame{&v, 0, depth});
        }
        return;
      default:
        write_json(v, out);
        return;
    }
  }

  void drain(std::string& out) {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const std::uint64_t child_depth = f.depth + 1;
      if (f.container->is_array()) {
        const auto& items = f.container->items();
        if (f.next == items.size()) {
          out += ']';
          stack_.pop_back();
          continue;
        }
        if (f.next != 0) out += ',';
        open(items[f.next++], child_depth, out);  // may invalidate `f`
      } else {
        const auto& members = f.container->members();
        if (f.next == members.size()) {
          out += '}';
          stack_.pop_back();
          continue;
        }
        if (f.next != 0) out += ',';
        const JsonMember& m = members[f.next++];
        write_json_string(m.key, out);
        out += ':';
        entry(m, child_depth, out);  // may invalidate `f`
      }
    }
  }

  EntryRules rules_;
  const std::uint64_t max_depth_;
  std::vector<Frame> stack_;
};

std::string items_omitted_text(std::size_t count);
std::string keys_omitted_text(std::size_t count);

// The entries of a tape object as limit_json_value would leave them: the
// first MAX_OBJECT_KEYS members, and past that a "_truncated" entry in its
// place in key order (replacing a kept member of that name).
struct ObjectCut {
  static constexpr std::uint32_t kNoMarker = ~std::uint32_t{0};

  ObjectCut() = default;
  ObjectCut(const MetadataTape& tape, const MetadataTape::Node& object)
      : members(tape.members(object)), size(object.count) {
    if (object.count <= MAX_OBJECT_KEYS) return;
    omitted = static_cast<std::uint32_t>(object.count - MAX_OBJECT_KEYS);
    size = MAX_OBJECT_KEYS;
    marker = static_cast<std::uint32_t>(
        std::lower_bound(members, members + MAX_OBJECT_KEYS, kTruncatedKey,
                         [&](const MetadataTape::MemberRef& m, std::string_view k) {
                           return tape.text(tape.node(m.key)) < k;
                         }) -
        members);
    replaced = marker < MAX_OBJECT_KEYS && tape.text(tape.node(members[marker].key)) == kTruncatedKey;
    if (!replaced) ++size;
  }

  bool is_marker(std::uint32_t i) const { return i == marker; }
  // The member behind entry `i` (not the marker).
  const MetadataTape::MemberRef& member(std::uint32_t i) const {
    return members[i > marker && !replaced ? i - 1 : i];
  }

  const MetadataTape::MemberRef* members = nullptr;
  std::uint32_t size = 0;  // entries to write, the marker included
  std::uint32_t marker = kNoMarker;
  std::uint32_t omitted = 0;
  bool replaced = false;
};

// The line writer over a tape: the record's fields merged with the
// metadata, the cut (containers past their limits end in their markers) and
// the sanitizing walk, all done as the line is written.
class TapeLineWriter {
 public:
  TapeLineWriter(const MetadataTape& tape, const sanitize::WalkContext& ctx, LineWriter& out)
      : tape_(tape), rules_(ctx), max_depth_(ctx.config.maxDepth), out_(out) {}

  // The whole line, `out` holding nothing before. `field(index, out)`
  // writes record field `index` as put_record_field does.
  template <typename Field>
  void write_record(Field&& field) {
    const MetadataTape::Node& root = tape_.root();
    const bool whole = root.kind != MetadataTape::Kind::Null && root.kind != MetadataTape::Kind::Object;
    auto write_whole = [&] {
      open(root, 0);
      drain();
    };
    RecordMerge merge(out_, whole, field, write_whole);
    if (root.kind == MetadataTape::Kind::Object) {
      const ObjectCut cut(tape_, root);
      for (std::uint32_t i = 0; i < cut.size; ++i) {
        const bool marker = cut.is_marker(i);
        const MetadataTape::Node* key = marker ? nullptr : &tape_.node(cut.member(i).key);
        const std::string_view key_text = marker ? kTruncatedKey : tape_.text(*key);
        if (!merge.member(key_text)) continue;
        write_key(key, key_text);
        if (marker) {
          marker_entry(cut.omitted, 1);
        } else {
          member_entry(cut.member(i), key_text, 1);
        }
        drain();
      }
    }
    merge.finish();
  }

  // A place where this writer's line differs from the line of a writer
  // whose context neither hides nor redacts (the raw line): the bytes
  // [begin, end) of the line, and what that other writer writes there, a
  // tape value or a text, at `depth`.
  struct Change {
    std::size_t begin, end;
    const MetadataTape::Node* node;  // the value; null for a text
    std::uint64_t depth;
    std::string_view text;  // a text of the tape; empty when `owned` is the text
    std::string owned;      // a marker text made for the line
  };

  // From now on, records every such place into `changes`.
  void record_changes(std::vector<Change>* changes) { changes_ = changes; }

  // What this writer writes for a change another writer recorded.
  void write_change(const Change& c) {
    if (c.node != nullptr) {
      open(*c.node, c.depth);
    } else {
      open_text(c.owned.empty() ? c.text : std::string_view(c.owned), c.depth, nullptr);
    }
    drain();
  }

 private:
  struct Frame {
    const MetadataTape::Node* container;
    std::uint32_t next;
    std::uint32_t size;   // entries to write, markers included
    std::uint64_t depth;  // of the container itself
    bool object;
    ObjectCut cut;  // objects only
  };

  // A key with its colon; `key` is null for the marker's.
  [[gnu::always_inline]] void write_key(const MetadataTape::Node* key, std::string_view text) {
    if (key == nullptr || key->plain) {
      out_.room(text.size() + 3);
      out_.put('"');
      out_.put(text);
      out_.put('"');
      out_.put(':');
    } else {
      put_json_string(text, out_);
      out_.append(':');
    }
  }

  // The value of the "_truncated" entry an object cut at its key limit gains.
  void marker_entry(std::uint32_t omitted, std::uint64_t depth) {
    const std::size_t begin = out_.size();
    std::string marker = keys_omitted_text(omitted);
    const std::string_view text = marker;
    if (rules_.write_hidden(kTruncatedKey, &text, out_)) {
      if (changes_) changes_->push_back(Change{begin, out_.size(), nullptr, depth, {}, std::move(marker)});
    } else {
      open_text(text, depth, &marker);
    }
  }

  // The value of a member of the text, whose key is `key`.
  [[gnu::always_inline]] void member_entry(const MetadataTape::MemberRef& m, std::string_view key,
                                           std::uint64_t depth) {
    const std::size_t begin = out_.size();
    const MetadataTape::Node& value = tape_.node(m.value);
    std::string_view text;
    const bool is_string = value.kind == MetadataTape::Kind::String;
    if (is_string) text = tape_.text(value);
    if (!rules_.write_hidden(key, is_string ? &text : nullptr, out_)) {
      open(value, depth);
    } else if (changes_) {
      changes_->push_back(Change{begin, out_.size(), &value, depth, {}, {}});
    }
  }

  // `marker`: the text is a marker made for this entry (its own copy is
  // kept if a change must be recorded).
  void open_text(std::string_view text, std::uint64_t depth, std::string* marker) {
    if (depth > max_depth_) {
      out_.append(EntryRules::kMaxDepthJson);
      return;
    }
    const std::size_t begin = out_.size();
    if (rules_.write_string(text, out_) && changes_) {
      changes_->push_back(Change{begin, out_.size(), nullptr, depth, marker ? std::string_view() : text,
                                 marker ? std::move(*marker) : std::string()});
    }
  }

  [[gnu::always_inline]] void open(const MetadataTape::Node& v, std::uint64_t depth) {
    LineWriter& out = out_;
    if (depth > max_depth_) {
      out.append(EntryRules::kMaxDepthJson);
      return;
    }
    switch (v.kind) {
      case MetadataTape::Kind::Null: out.append("null"); return;
      case MetadataTape::Kind::Bool: out.append(v.boolean ? std::string_view("true") : std::string_view("false")); return;
      case MetadataTape::Kind::UInt: put_json_uint(v.u, out); return;
      case MetadataTape::Kind::Int: put_json_int(v.i, out); return;
      case MetadataTape::Kind::Double:
        if (v.as_written) {
          out.append(tape_.text(v));
        } else {
          put_json_double(v.d, out);
        }
        return;
      case MetadataTape::Kind::String: {
        const std::size_t begin = out.size();
        if (rules_.write_string(tape_.text(v), out, v.plain, v.ascii) && changes_) {
          changes_->push_back(Change{begin, out.size(), &v, depth, {}, {}});
        }
        return;
      }
      case MetadataTape::Kind::Array:
        if (v.count == 0) {
          out.append("[]");
        } else {
          out.append('[');
          const std::uint32_t size = v.count > MAX_ARRAY_ITEMS ? MAX_ARRAY_ITEMS + 1 : v.count;
          stack_.push_back(Frame{&v, 0, size, depth, false, ObjectCut()});
        }
        return;
      case MetadataTape::Kind::Object:
        if (v.count == 0) {
          out.append("{}");
        } else {
          out.append('{');
          const ObjectCut cut(tape_, v);
          stack_.push_back(Frame{&v, 0, cut.size, depth, true, cut});
        }
        return;
    }
  }

  void drain() {
    LineWriter& out = out_;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.size) {
        out.append(f.object ? '}' : ']');
        stack_.pop_back();
        continue;
      }
      const std::uint32_t i = f.next++;
      const std::uint64_t child_depth = f.depth + 1;
      if (i != 0) out.append(',');
      if (!f.object) {
        if (i == MAX_ARRAY_ITEMS) {
          std::string marker = items_omitted_text(f.container->count - MAX_ARRAY_ITEMS);
          open_text(marker, child_depth, &marker);
        } else {
          open(tape_.node(tape_.items(*f.container)[i]), child_depth);  // may invalidate `f`
        }
        continue;
      }
      if (f.cut.is_marker(i)) {
        const std::uint32_t omitted = f.cut.omitted;
        write_key(nullptr, kTruncatedKey);
        marker_entry(omitted, child_depth);  // may invalidate `f`
      } else {
        // The member lives in the tape, so it outlives `f`.
        const MetadataTape::MemberRef& m = f.cut.member(i);
        const MetadataTape::Node& key = tape_.node(m.key);
        const std::string_view key_text = tape_.text(key);
        write_key(&key, key_text);
        member_entry(m, key_text, child_depth);  // may invalidate `f`
      }
    }
  }

  // The open containers. Their storage is the thread's, reused from call to
  // call: every drain empties the stack before it returns, and nothing on
  // this path runs JavaScript, so no other writer can be part-way through.
  static std::vector<Frame>& thread_stack() {
    thread_local std::vector<Frame> stack;
    return stack;
  }

  const MetadataTape& tape_;
  EntryRules rules_;
  const std::uint64_t max_depth_;
  LineWriter& out_;
  std::vector<Frame>& stack_ = thread_stack();
  std::vector<Change>* changes_ = nullptr;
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
// them is written.
class StreamLineWriter {
 public:
  explicit StreamLineWriter(const sanitize::WalkContext& ctx)
      : rules_(ctx), max_depth_(ctx.config.maxDepth), s_(slot()), out_(s_.segments) {}
  StreamLineWriter(const StreamLineWriter&) = delete;
  StreamLineWriter& operator=(const StreamLineWriter&) = delete;
  ~StreamLineWriter() {
    if (s_.segments.capacity() + s_.reorder.capacity() + s_.keys.capacity() + s_.unescaped.capacity() +
            (s_.members.capacity() + s_.entries.capacity() + s_.ordered.capacity()) * sizeof(Member) +
            s_.order.capacity() * sizeof(Slot) + s_.frames.capacity() * sizeof(Frame) >
        kKeepBytes) {
      s_ = Scratch();
    }
  }

  // Reads the trimmed text (neither empty nor "null"); false when it is
  // invalid.
  [[gnu::noinline]] bool read(std::string_view text) {
    text_ = text;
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
    auto write_whole = [&] { line.append(out_.view()); };
    RecordMerge merge(line, whole, field, write_whole);
    if (root_ == Root::Object) {
      for (std::size_t k = 0; k < root_entries_.size; ++k) {
        const Member& e = root_entries_.at[k];
        if (root_entries_.repeats && k + 1 < root_entries_.size && same_key(e, root_entries_.at[k + 1])) continue;
        if (!merge.member(key_text(e))) continue;
        line.append(out_.view().substr(e.seg_begin, e.seg_end - e.seg_begin));
      }
    }
    merge.finish();
  }

  // Texts at most this long are written this way; the segment offsets are
  // 32-bit, and no value's text grows by more than a small factor.
  static constexpr std::size_t kMaxText = std::size_t{1} << 24;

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
  struct Scratch {
    OrderMemo memo[std::size_t{1} << kMemoBits];
    Member ordered_small[kMemoMembers];
    std::string segments, reorder, keys, unescaped;
    std::vector<Frame> frames;
    std::vector<Member> members, entries, ordered;
    std::vector<Slot> order;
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


  std::string_view key_text(const Member& m) const {
    const char* base = (m.key_len & kDecodedKey) != 0 ? s_.keys.data() : text_.data();
    return std::string_view(base + m.key_off, m.key_len & ~kDecodedKey);
  }

  static std::uint64_t prefix_of(std::string_view k) {
    std::uint64_t p = 0;
    const std::size_t n = k.size() < 8 ? k.size() : 8;
    for (std::size_t i = 0; i < n; ++i) p |= std::uint64_t{static_cast<unsigned char>(k[i])} << (56 - 8 * i);
    return p;
  }
  std::uint64_t key_prefix(std::string_view k, bool decoded) const {
    if (!decoded && k.data() + 8 <= text_.data() + text_.size()) {
      // Eight readable bytes: one load, the bytes past the key masked off.
      std::uint64_t w;
      std::memcpy(&w, k.data(), 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      return k.size() >= 8 ? w : w & ~(~std::uint64_t{0} >> (8 * k.size()));
    }
    return prefix_of(k);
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
    if (d == kRedact || d == kRule) {
      out_.append(EntryRules::kRedactedJson);
    } else if (d == kMaxDepth) {
      out_.append(EntryRules::kMaxDepthJson);
    }
    if (skip_level_ == 0) next_ = kWrite;
  }

  // A literal, or a number whose text is its output form.
  [[gnu::always_inline]] void as_written(std::string_view text) {
    const Disp d = begin_value();
    if (d != kWrite) [[unlikely]] {
      replace_scalar(d);
      return;
    }
    out_.append(text);
  }

  [[gnu::always_inline]] void string(std::string_view text, bool plain, bool ascii) {
    const Disp d = begin_value();
    if (d != kWrite) [[unlikely]] {
      if (d == kRule) {
        rules_.write_masked(text, *rule_, out_);
        next_ = kWrite;
      } else {
        replace_scalar(d);
      }
      return;
    }
    rules_.write_string(text, out_, plain, ascii);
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
    if (integer || number_is_written_form(t)) {
      if (d != kWrite) {
        replace_scalar(d);
      } else {
        out_.append(t);
      }
      return true;
    }
    const std::optional<double> v = json::number_as_double(t);
    if (!v) return false;
    if (d != kWrite) {
      replace_scalar(d);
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
      if (d == kRedact || d == kRule) {
        out_.append(EntryRules::kRedactedJson);
      } else if (d == kMaxDepth) {
        out_.append(EntryRules::kMaxDepthJson);
      }
      ++skip_level_;
      next_ = kSkip;
      in_array_ = false;
      return true;
    }
    const std::uint32_t depth = s_.frames.empty() ? 0 : s_.frames.back().depth + 1;
    if (s_.frames.empty()) root_ = object ? Root::Object : Root::Other;
    out_.append(object ? '{' : '[');
    s_.frames.push_back(Frame{pos(), static_cast<std::uint32_t>(s_.members.size()), 0, 0, depth, object, true,
                              depth + std::uint64_t{1} > max_depth_ ? kMaxDepth : kWrite});
    in_array_ = !object;
    return true;
  }

  [[gnu::always_inline]] void key(std::string_view text, bool decoded, bool plain) {
    if (skip_level_ != 0) return;
    Frame& f = s_.frames.back();
    Member m;
    m.prefix = key_prefix(text, decoded);
    m.key_len = static_cast<std::uint32_t>(text.size()) | (decoded ? kDecodedKey : 0);
    if (decoded) {
      m.key_off = static_cast<std::uint32_t>(s_.keys.size());
      s_.keys.append(text);
    } else {
      m.key_off = static_cast<std::uint32_t>(text.data() - text_.data());
    }
    if (f.count != 0) {
      Member& prev = s_.members.back();
      prev.seg_end = pos();
      if (f.ordered) f.ordered = prev.prefix < m.prefix || (prev.prefix == m.prefix && key_text(prev) < text);
      out_.append(',');
    }
    ++f.count;
    m.seg_begin = pos();
    s_.members.push_back(m);
    if (plain) {
      const std::size_t len = text.size();
      out_.room(len + 3);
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
    const sanitize::KeyClass cls = rules_.classify(text);
    switch (cls.kind) {
      case sanitize::KeyClass::Sensitive:
        next_ = kRedact;
        return;
      case sanitize::KeyClass::Rule:
        next_ = kRule;
        rule_ = cls.rule;
        return;
      case sanitize::KeyClass::Plain:
        next_ = f.child;
        return;
    }
  }

  // The usual close, inline: a written array within its item limit, or a
  // nested object whose keys came in order. False leaves it to close().
  [[gnu::always_inline]] bool close_plainly() {
    if (skip_level_ != 0 || s_.frames.size() == 1) return false;
    Frame& f = s_.frames.back();
    if (f.object) {
      if (!f.ordered || f.count > MAX_OBJECT_KEYS) return false;
      s_.members.erase(s_.members.begin() + f.first_member, s_.members.end());
      out_.append('}');
    } else {
      if (f.count > MAX_ARRAY_ITEMS) return false;
      out_.append(']');
    }
    --open_count_;
    s_.frames.pop_back();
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
    s_.frames.pop_back();
    if (f.object) {
      if (f.count != 0) s_.members.back().seg_end = pos();
      if (s_.frames.empty()) {
        root_entries_ = order_members(f);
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
          for (std::size_t k = 0; k < e.size; ++k) {
            const Member& m = e.at[k];
            if (e.repeats && k + 1 < e.size && same_key(m, e.at[k + 1])) continue;
            const std::size_t len = m.seg_end - m.seg_begin;
            *to = ',';
            to += to != r.data();
            LineWriter::copy(to, base + m.seg_begin, len);
            to += len;
          }
          out_.rewind(f.out_begin);
          out_.append(std::string_view(r.data(), static_cast<std::size_t>(to - r.data())));
        }
        s_.members.erase(s_.members.begin() + f.first_member, s_.members.end());
        out_.append('}');
      }
    } else {
      if (f.count > MAX_ARRAY_ITEMS) {
        out_.rewind(f.cut_at);
        out_.append(',');
        const std::string marker = items_omitted_text(f.count - MAX_ARRAY_ITEMS);
        if (f.child == kMaxDepth) {
          out_.append(EntryRules::kMaxDepthJson);
        } else {
          rules_.write_string(marker, out_);
        }
      }
      out_.append(']');
    }
    in_array_ = !s_.frames.empty() && !s_.frames.back().object;
  }

  // The members of a small object in key order, in `ordered`. Objects of
  // one shape tend to recur (the items of an array, the same record logged
  // again), so the order found for a shape is remembered per thread and
  // tried first: if it puts the keys in strictly ascending order, that is
  // their order, and they are all different. `repeats` tells whether some
  // key may come twice.
  const Member* small_order(const Member* m, std::size_t n, bool& repeats) {
    Member* out = s_.ordered_small;
    OrderMemo& memo = s_.memo[(m[0].prefix * 0x9E3779B97F4A7C15ULL + n) >> (64 - kMemoBits)];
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
    marker.prefix = prefix_of(kTruncatedKey);
    marker.key_off = static_cast<std::uint32_t>(s_.keys.size());
    marker.key_len = static_cast<std::uint32_t>(kTruncatedKey.size()) | kDecodedKey;
    s_.keys.append(kTruncatedKey);
    marker.seg_begin = pos();
    out_.append("\"_truncated\":");
    const std::string text = keys_omitted_text(omitted);
    const sanitize::KeyClass cls = rules_.classify(kTruncatedKey);
    if (cls.kind == sanitize::KeyClass::Sensitive) {
      out_.append(EntryRules::kRedactedJson);
    } else if (cls.kind == sanitize::KeyClass::Rule) {
      rules_.write_masked(text, *cls.rule, out_);
    } else if (f.depth + std::uint64_t{1} > max_depth_) {
      out_.append(EntryRules::kMaxDepthJson);
    } else {
      rules_.write_string(text, out_);
    }
    marker.seg_end = pos();
    if (at != entries.end() && key_text(*at) == kTruncatedKey) {
      *at = marker;
    } else {
      entries.insert(at, marker);
    }
    return Entries{entries.data(), entries.size(), false};
  }

  EntryRules rules_;
  const std::uint64_t max_depth_;
  Scratch& s_;
  LineWriter out_;
  std::string_view text_;
  const config::CompiledMaskRule* rule_ = nullptr;
  std::uint32_t skip_level_ = 0;  // hidden containers open
  std::uint32_t open_count_ = 0;  // every container open
  Disp next_ = kWrite;            // of the next value that is no array item
  bool in_array_ = false;         // the innermost container is a written array
  Root root_ = Root::Null;
  Entries root_entries_;
};

std::string items_omitted_text(std::size_t count) {
  std::string s = "[";
  s += std::to_string(count);
  s += " items omitted]";
  return s;
}

std::string keys_omitted_text(std::size_t count) {
  std::string s = std::to_string(count);
  s += " keys omitted";
  return s;
}

}  // namespace

JsonValue limit_json_value(JsonValue value, std::size_t max_keys, std::size_t max_items) {
  // In place: the tree is ours, so cutting is erasing tails and nothing kept
  // is copied.
  std::vector<JsonValue*> pending{&value};
  while (!pending.empty()) {
    JsonValue* v = pending.back();
    pending.pop_back();
    if (v->is_array()) {
      auto& items = v->items();
      std::size_t kept = items.size();
      if (items.size() > max_items) {
        const std::size_t omitted = items.size() - max_items;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(max_items), items.end());
        items.push_back(JsonValue::string(items_omitted_text(omitted)));
        kept = max_items;
      }
      for (std::size_t i = 0; i < kept; ++i) {
        if (items[i].is_array() || items[i].is_object()) pending.push_back(&items[i]);
      }
    } else if (v->is_object()) {
      auto& members = v->members();
      if (members.size() > max_keys) {
        // Members are in ascending key order, so the tail holds the largest keys.
        const std::size_t omitted = members.size() - max_keys;
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(max_keys), members.end());
        v->insert(std::string(kTruncatedKey), JsonValue::string(keys_omitted_text(omitted)));
      }
      for (auto& m : members) {
        if (m.value.is_array() || m.value.is_object()) pending.push_back(&m.value);
      }
    }
  }
  return value;
}

JsonValue sanitize_json_value(const JsonValue& value, const sanitize::WalkContext& ctx,
                              std::uint32_t depth) {
  return SanitizeWalk(ctx).run(value, depth);
}

std::string assemble_sanitized_record(std::string_view level, std::string_view message,
                                      std::string_view service, const JsonValue& metadata,
                                      double timestamp, const sanitize::WalkContext& ctx,
                                      std::size_t size_hint) {
  SanitizingTreeWriter writer(metadata, ctx);
  return assemble_record(level, message, service, timestamp, writer, size_hint);
}

namespace {

// The line of a tape into `storage` (its size left as the writer's room);
// `field` writes the record's fields.
template <typename Field>
std::string_view write_tape_line(Field&& field, std::size_t fields_size, const MetadataTape& tape,
                                 const sanitize::WalkContext& ctx, std::size_t size_hint, std::string& storage,
                                 std::vector<TapeLineWriter::Change>* changes = nullptr) {
  LineWriter out(storage, 64 + fields_size + size_hint + size_hint / 8);
  TapeLineWriter writer(tape, ctx, out);
  writer.record_changes(changes);
  writer.write_record(field);
  return out.view();
}

auto record_field_writer(std::string_view level, std::string_view message, std::string_view service,
                         double timestamp) {
  return [=](int index, LineWriter& out) { put_record_field(index, level, message, service, timestamp, out); };
}

// The raw line from the masked one: copied, with the raw writer's text put
// in at each recorded change.
std::string_view write_raw_line(std::string_view masked, const std::vector<TapeLineWriter::Change>& changes,
                                const MetadataTape& tape, const sanitize::WalkContext& raw_ctx,
                                std::string& storage) {
  LineWriter out(storage, masked.size() + 16);
  TapeLineWriter raw(tape, raw_ctx, out);
  std::size_t copied = 0;
  for (const TapeLineWriter::Change& c : changes) {
    out.append(masked.substr(copied, c.begin - copied));
    raw.write_change(c);
    copied = c.end;
  }
  out.append(masked.substr(copied));
  return out.view();
}

// The masked writer's changes, kept per thread so that their storage is
// reused; a record with a great many changes does not leave its list
// resident.
class ThreadChanges {
 public:
  ThreadChanges() : changes_(slot()) { changes_.clear(); }
  ThreadChanges(const ThreadChanges&) = delete;
  ThreadChanges& operator=(const ThreadChanges&) = delete;
  ~ThreadChanges() {
    if (changes_.capacity() * sizeof(TapeLineWriter::Change) > (std::size_t{1} << 20)) {
      std::vector<TapeLineWriter::Change>().swap(changes_);
    }
  }
  std::vector<TapeLineWriter::Change>& list() { return changes_; }

 private:
  static std::vector<TapeLineWriter::Change>& slot() {
    thread_local std::vector<TapeLineWriter::Change> changes;
    return changes;
  }
  std::vector<TapeLineWriter::Change>& changes_;
};

// Both lines of the dual output.
template <typename Field>
DualViews write_dual_lines(Field&& field, std::size_t fields_size, const MetadataTape& tape,
                           const sanitize::WalkContext& masked_ctx, const sanitize::WalkContext& raw_ctx,
                           std::size_t size_hint, DualLines& storage) {
  // The raw line is the masked line except where the masked walk hid an
  // entry or a pattern changed a string; the masked writer records those
  // places, and the raw line is copied from the masked one with the raw
  // writer's text put in at each. Every other byte is the same in both
  // lines, so it is written once.
  ThreadChanges changes;
  DualViews views;
  views.masked = write_tape_line(field, fields_size, tape, masked_ctx, size_hint, storage.masked, &changes.list());
  views.raw = write_raw_line(views.masked, changes.list(), tape, raw_ctx, storage.raw);
  return views;
}

}  // namespace

std::string assemble_sanitized_record(std::string_view level, std::string_view message,
                                      std::string_view service, const MetadataTape& metadata,
                                      double timestamp, const sanitize::WalkContext& ctx,
                                      std::size_t size_hint) {
  std::string line;
  line.resize(write_tape_line(record_field_writer(level, message, service, timestamp),
                              level.size() + message.size() + service.size() + 32, metadata, ctx, size_hint, line)
                  .size());
  return line;
}

namespace {

// The calling thread's tape, reused from call to call so that steady
// logging reads without allocating. Only scratch: the text it views is the
// call's own, and nothing read is used after the call. Storage beyond a
// modest size is given back, so one huge record does not stay resident.
class ThreadTape {
 public:
  ThreadTape() : tape_(slot()) {}
  ThreadTape(const ThreadTape&) = delete;
  ThreadTape& operator=(const ThreadTape&) = delete;
  ~ThreadTape() {
    if (tape_.capacity_bytes() > kKeepBytes) tape_.release();
  }
  MetadataTape& operator*() { return tape_; }

 private:
  static constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
  static MetadataTape& slot() {
    thread_local MetadataTape tape;
    return tape;
  }
  MetadataTape& tape_;
};

}  // namespace

std::optional<std::string_view> write_record_from_text(std::string_view level, std::string_view message,
                                                       double timestamp, std::string_view service,
                                                       std::string_view metadata_json,
                                                       const sanitize::WalkContext& ctx, std::string& storage) {
  const std::size_t fields_size = level.size() + message.size() + service.size() + 32;
  const std::string_view text = trim_metadata_text(metadata_json);
  if (text.size() > StreamLineWriter::kMaxText) {
    // A text this large goes through the tape, whose offsets are wide enough.
    ThreadTape tape;
    if (!(*tape).read(metadata_json)) return std::nullopt;
    return write_tape_line(record_field_writer(level, message, service, timestamp), fields_size, *tape, ctx,
                           metadata_json.size(), storage);
  }
  StreamLineWriter writer(ctx);
  if (!text.empty() && text != "null" && !writer.read(text)) return std::nullopt;
  auto field = record_field_writer(level, message, service, timestamp);
  LineWriter out(storage, 64 + fields_size + text.size() + text.size() / 8);
  writer.write_record(field, out);
  return out.view();
}

std::string_view fast_serialize_from_json_view(std::string_view level, std::string_view message, double timestamp,
                                               std::string_view service, std::string_view metadata_json,
                                               std::string& storage) {
  const config::CompiledConfig& config = config::current_config();
  const sanitize::WalkContext ctx = sanitize::WalkContext::masked(config);
  if (auto line = write_record_from_text(level, message, timestamp, service, metadata_json, ctx, storage)) {
    return *line;
  }
  storage.assign(kInvalidMetadataLine);
  return storage;
}

DualViews fast_serialize_from_json_dual_view(std::string_view level, std::string_view message, double timestamp,
                                             std::string_view service, std::string_view metadata_json,
                                             DualLines& storage) {
  const config::CompiledConfig& config = config::current_config();
  ThreadTape thread_tape;
  const MetadataTape& tape = *thread_tape;
  if (!(*thread_tape).read(metadata_json)) {
    storage.masked.assign(kInvalidMetadataLine);
    storage.raw.assign(kInvalidMetadataLine);
    return DualViews{storage.masked, storage.raw};
  }
  return write_dual_lines(record_field_writer(level, message, service, timestamp),
                          level.size() + message.size() + service.size() + 32, tape,
                          sanitize::WalkContext::masked(config), sanitize::WalkContext::raw(config),
                          metadata_json.size(), storage);
}

void fast_serialize_from_json_into(std::string_view level, std::string_view message, double timestamp,
                                   std::string_view service, std::string_view metadata_json,
                                   std::string& line) {
  line.resize(fast_serialize_from_json_view(level, message, timestamp, service, metadata_json, line).size());
}

void fast_serialize_from_json_dual_into(std::string_view level, std::string_view message, double timestamp,
                                        std::string_view service, std::string_view metadata_json,
                                        DualLines& lines) {
  const DualViews views = fast_serialize_from_json_dual_view(level, message, timestamp, service, metadata_json, lines);
  lines.masked.resize(views.masked.size());
  lines.raw.resize(views.raw.size());
}

void assemble_dual_records(const RecordFields& fields, const MetadataTape& tape,
                           const sanitize::WalkContext& masked_ctx, const sanitize::WalkContext& raw_ctx,
                           std::size_t size_hint, DualLines& lines) {
  const DualViews views =
      write_dual_lines([&](int index, LineWriter& out) { out.append(fields.field(index)); }, fields.size(), tape,
                       masked_ctx, raw_ctx, size_hint, lines);
  lines.masked.resize(views.masked.size());
  lines.raw.resize(views.raw.size());
}

std::string fast_serialize_from_json(std::string_view level, std::string_view message, double timestamp,
                                     std::string_view service, std::string_view metadata_json) {
  std::string line;
  fast_serialize_from_json_into(level, message, timestamp, service, metadata_json, line);
  return line;
}

DualLines fast_serialize_from_json_dual(std::string_view level, std::string_view message, double timestamp,
                                        std::string_view service, std::string_view metadata_json) {
  DualLines lines;
  fast_serialize_from_json_dual_into(level, message, timestamp, service, metadata_json, lines);
  return lines;
}

}  // namespace talvern::serialize
