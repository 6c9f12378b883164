// The JSON-text path: read the metadata text once, cut its containers to
// size once, and write the record line with the sanitizing rules applied.
// The single line is written while the text is read (one pass, no tape:
// json_text_stream.h), and so are the dual output's two lines unless the
// text holds a hidden container; then, and for texts past the one-pass
// writer's size, the dual output reads the text into a tape and writes it
// twice (masked, raw). The tree walks that build a sanitized tree (a copy,
// or in place) serve callers that want the tree itself.
//
// Every tree pass (the cut, the walks, the writer) is
// iterative with an explicit stack, so its native stack use does not depend
// on how deeply the input nests.
#include "serialize/json_text_path.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "sanitize/field_masking.h"
#include "sanitize/key_class_cache.h"
#include "sanitize/string_sanitizer.h"
#include "serialize/entry_rules.h"
#include "serialize/json_text_stream.h"
#include "serialize/json_writer.h"
#include "serialize/metadata_reader.h"
#include "serialize/record.h"

namespace talvern::serialize {

namespace {

using text_path::EntryRules;
using text_path::emit;
using text_path::emit_json_string;
using text_path::emit_plain_json_string;
using text_path::items_omitted_text;
using text_path::keys_omitted_text;
using text_path::kTruncatedKey;
using text_path::record_field_writer;

constexpr std::string_view kMaxDepthText = "[MAX_DEPTH]";
constexpr std::string_view kRedactedText = "[REDACTED]";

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
  if (text.size() > kMaxStreamText) {
    // A text this large goes through the tape, whose offsets are wide enough.
    ThreadTape tape;
    if (!(*tape).read(metadata_json)) return std::nullopt;
    return write_tape_line(record_field_writer(level, message, service, timestamp), fields_size, *tape, ctx,
                           metadata_json.size(), storage);
  }
  return write_stream_line(level, message, timestamp, service, text, ctx, storage);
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
  const sanitize::WalkContext masked = sanitize::WalkContext::masked(config);
  const sanitize::WalkContext raw = sanitize::WalkContext::raw(config);
  const std::string_view text = trim_metadata_text(metadata_json);
  if (text.size() <= kMaxStreamText) {
    // Written as the text is read, when it can be; otherwise (an invalid
    // text included) through the tape.
    if (auto lines = write_stream_dual_lines(level, message, timestamp, service, text, masked, raw, storage.masked,
                                             storage.raw)) {
      return DualViews{lines->masked, lines->raw};
    }
  }
  ThreadTape thread_tape;
  const MetadataTape& tape = *thread_tape;
  if (!(*thread_tape).read(metadata_json)) {
    storage.masked.assign(kInvalidMetadataLine);
    storage.raw.assign(kInvalidMetadataLine);
    return DualViews{storage.masked, storage.raw};
  }
  return write_dual_lines(record_field_writer(level, message, service, timestamp),
                          level.size() + message.size() + service.size() + 32, tape, masked, raw,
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
