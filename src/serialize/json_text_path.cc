// The JSON-text path: read the metadata text once, cut its containers to
// size once, then write the record line with the sanitizing rules applied as
// it is written, once for the single line and twice (masked, raw) for the
// dual output. The tree walks that build a sanitized tree (a copy, or in
// place) serve callers that want the tree itself.
//
// Every tree pass (the cut, the walks, the writer) is
// iterative with an explicit stack, so its native stack use does not depend
// on how deeply the input nests.
#include "serialize/json_text_path.h"

#include <algorithm>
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
  bool write_hidden(std::string_view key, const std::string_view* string_value, std::string& out) {
    const sanitize::KeyClass cls = keys_.classify(key);
    switch (cls.kind) {
      case sanitize::KeyClass::Sensitive:
        out += kRedactedJson;
        return true;
      case sanitize::KeyClass::Rule:
        if (string_value != nullptr) {
          sanitize::mask_entry_string_to(*string_value, *cls.rule, scratch_->masked, scratch_->stripped);
          write_json_string(scratch_->masked, out);
        } else {
          out += kRedactedJson;
        }
        return true;
      case sanitize::KeyClass::Plain:
        return false;
    }
    return false;
  }

  // A walked string value: escapes removed, cut, patterns redacted.
  // Answers whether the patterns changed it.
  // `plain`: no byte of the text needs a JSON escape; `ascii`: every byte
  // is below 0x80. Together they rule out any escape sequence (an ESC byte
  // would need an escape, U+009B is not ASCII), so that step is skipped.
  bool write_string(std::string_view text, std::string& out, bool plain = false, bool ascii = false) {
    bool redacted = false;
    if (sanitize::sanitize_string_to(ctx_, text, scratch_->sanitized, redacted, !(plain && ascii))) {
      write_json_string(scratch_->sanitized, out);
    } else if (plain) {
      write_plain_json_string(text, out);
    } else {
      write_json_string(text, out);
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
class ObjectCut {
 public:
  ObjectCut(const MetadataTape& tape, const MetadataTape::Node& object)
      : tape_(tape), members_(tape.members(object)), total_(object.count) {
    kept_ = total_ > MAX_OBJECT_KEYS ? MAX_OBJECT_KEYS : total_;
    size_ = kept_;
    if (total_ > MAX_OBJECT_KEYS) {
      marker_ = std::lower_bound(members_, members_ + kept_, kTruncatedKey,
                                 [&](const MetadataTape::MemberRef& m, std::string_view k) {
                                   return tape.text(tape.node(m.key)) < k;
                                 }) - members_;
      replaced_ = marker_ < kept_ && tape.text(tape.node(members_[marker_].key)) == kTruncatedKey;
      if (!replaced_) ++size_;
    }
  }

  std::size_t size() const { return size_; }
  bool is_marker(std::size_t i) const { return total_ > MAX_OBJECT_KEYS && i == marker_; }
  // The member behind entry `i` (not the marker).
  const MetadataTape::MemberRef& member(std::size_t i) const {
    return members_[i > marker_ && !replaced_ && total_ > MAX_OBJECT_KEYS ? i - 1 : i];
  }
  std::string_view key(std::size_t i) const {
    return is_marker(i) ? kTruncatedKey : tape_.text(tape_.node(member(i).key));
  }
  // Writes key(i) as a JSON string.
  void write_key(std::size_t i, std::string& out) const {
    if (is_marker(i)) {
      write_plain_json_string(kTruncatedKey, out);
      return;
    }
    const MetadataTape::Node& k = tape_.node(member(i).key);
    if (k.plain) {
      write_plain_json_string(tape_.text(k), out);
    } else {
      write_json_string(tape_.text(k), out);
    }
  }
  std::size_t omitted() const { return total_ - kept_; }

 private:
  const MetadataTape& tape_;
  const MetadataTape::MemberRef* members_;
  std::size_t total_;
  std::size_t kept_ = 0;
  std::size_t size_ = 0;
  std::size_t marker_ = 0;
  bool replaced_ = false;
};

// The line writer over a tape: the cut (containers past their limits end in
// their markers) and the sanitizing walk done as the line is written.
class SanitizingTapeWriter final : public MetadataSource {
 public:
  SanitizingTapeWriter(const MetadataTape& tape, const sanitize::WalkContext& ctx)
      : tape_(tape), rules_(ctx), max_depth_(ctx.config.maxDepth) {
    if (tape.root().kind == MetadataTape::Kind::Object) root_.emplace(tape, tape.root());
  }

  Shape shape() const override {
    switch (tape_.root().kind) {
      case MetadataTape::Kind::Null: return Shape::Null;
      case MetadataTape::Kind::Object: return Shape::Object;
      default: return Shape::Other;
    }
  }
  std::size_t member_count() const override { return root_->size(); }
  std::string_view member_key(std::size_t index) const override { return root_->key(index); }
  void write_member_value(std::size_t index, std::string& out) override {
    entry(*root_, index, 1, out);
    drain(out);
  }
  void write_whole(std::string& out) override {
    open(tape_.root(), 0, out);
    drain(out);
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
  void write_change(const Change& c, std::string& out) {
    if (c.node != nullptr) {
      open(*c.node, c.depth, out);
    } else {
      open_text(c.owned.empty() ? c.text : std::string_view(c.owned), c.depth, out, nullptr);
    }
    drain(out);
  }

 private:
  struct Frame {
    const MetadataTape::Node* container;
    std::size_t next;
    std::size_t size;     // entries to write, markers included
    std::uint64_t depth;  // of the container itself
    std::optional<ObjectCut> cut;  // objects only
  };

  void entry(const ObjectCut& cut, std::size_t i, std::uint64_t depth, std::string& out) {
    const std::size_t begin = out.size();
    if (cut.is_marker(i)) {
      std::string marker = keys_omitted_text(cut.omitted());
      const std::string_view text = marker;
      if (rules_.write_hidden(kTruncatedKey, &text, out)) {
        if (changes_) changes_->push_back(Change{begin, out.size(), nullptr, depth, {}, std::move(marker)});
      } else {
        open_text(text, depth, out, &marker);
      }
      return;
    }
    const MetadataTape::MemberRef& m = cut.member(i);
    const MetadataTape::Node& value = tape_.node(m.value);
    std::string_view text;
    if (value.kind == MetadataTape::Kind::String) text = tape_.text(value);
    if (!rules_.write_hidden(tape_.text(tape_.node(m.key)),
                             value.kind == MetadataTape::Kind::String ? &text : nullptr, out)) {
      open(value, depth, out);
    } else if (changes_) {
      changes_->push_back(Change{begin, out.size(), &value, depth, {}, {}});
    }
  }

  // `marker`: the text is a marker made for this entry (its own copy is
  // kept if a change must be recorded).
  void open_text(std::string_view text, std::uint64_t depth, std::string& out, std::string* marker) {
    if (depth > max_depth_) {
      out += EntryRules::kMaxDepthJson;
      return;
    }
    const std::size_t begin = out.size();
    if (rules_.write_string(text, out) && changes_) {
      changes_->push_back(Change{begin, out.size(), nullptr, depth, marker ? std::string_view() : text,
                                 marker ? std::move(*marker) : std::string()});
    }
  }

  void open(const MetadataTape::Node& v, std::uint64_t depth, std::string& out) {
    if (depth > max_depth_) {
      out += EntryRules::kMaxDepthJson;
      return;
    }
    switch (v.kind) {
      case MetadataTape::Kind::Null: out += "null"; return;
      case MetadataTape::Kind::Bool: out += v.boolean ? "true" : "false"; return;
      case MetadataTape::Kind::UInt: write_json_uint(v.u, out); return;
      case MetadataTape::Kind::Int: write_json_int(v.i, out); return;
      case MetadataTape::Kind::Double:
        if (v.as_written) {
          out += tape_.text(v);
        } else {
          write_json_double(v.d, out);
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
          out += "[]";
        } else {
          out += '[';
          const std::size_t size = v.count > MAX_ARRAY_ITEMS ? MAX_ARRAY_ITEMS + 1 : v.count;
          stack_.push_back(Frame{&v, 0, size, depth, std::nullopt});
        }
        return;
      case MetadataTape::Kind::Object:
        if (v.count == 0) {
          out += "{}";
        } else {
          out += '{';
          ObjectCut cut(tape_, v);
          const std::size_t size = cut.size();
          stack_.push_back(Frame{&v, 0, size, depth, cut});
        }
        return;
    }
  }

  void drain(std::string& out) {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.size) {
        out += f.cut ? '}' : ']';
        stack_.pop_back();
        continue;
      }
      const std::size_t i = f.next++;
      const std::uint64_t child_depth = f.depth + 1;
      if (i != 0) out += ',';
      if (!f.cut) {
        if (i == MAX_ARRAY_ITEMS) {
          std::string marker = items_omitted_text(f.container->count - MAX_ARRAY_ITEMS);
          open_text(marker, child_depth, out, &marker);
        } else {
          open(tape_.node(tape_.items(*f.container)[i]), child_depth, out);  // may invalidate `f`
        }
        continue;
      }
      f.cut->write_key(i, out);
      out += ':';
      const ObjectCut cut = *f.cut;
      entry(cut, i, child_depth, out);  // may invalidate `f`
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
  std::optional<ObjectCut> root_;
  std::vector<Frame>& stack_ = thread_stack();
  std::vector<Change>* changes_ = nullptr;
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

std::string assemble_sanitized_record(std::string_view level, std::string_view message,
                                      std::string_view service, const MetadataTape& metadata,
                                      double timestamp, const sanitize::WalkContext& ctx,
                                      std::size_t size_hint) {
  SanitizingTapeWriter writer(metadata, ctx);
  return assemble_record(level, message, service, timestamp, writer, size_hint);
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

void fast_serialize_from_json_into(std::string_view level, std::string_view message, double timestamp,
                                   std::string_view service, std::string_view metadata_json,
                                   std::string& line) {
  const config::CompiledConfig& config = config::current_config();
  ThreadTape tape;
  if (!(*tape).read(metadata_json)) {
    line.assign(kInvalidMetadataLine);
    return;
  }
  const sanitize::WalkContext ctx = sanitize::WalkContext::masked(config);
  SanitizingTapeWriter writer(*tape, ctx);
  assemble_record_into(level, message, service, timestamp, writer, metadata_json.size(), line);
}

void fast_serialize_from_json_dual_into(std::string_view level, std::string_view message, double timestamp,
                                        std::string_view service, std::string_view metadata_json,
                                        DualLines& lines) {
  const config::CompiledConfig& config = config::current_config();
  ThreadTape thread_tape;
  const MetadataTape& tape = *thread_tape;
  if (!(*thread_tape).read(metadata_json)) {
    lines.masked.assign(kInvalidMetadataLine);
    lines.raw.assign(kInvalidMetadataLine);
    return;
  }
  const RecordFields fields(level, message, service, timestamp);
  assemble_dual_records(fields, tape, sanitize::WalkContext::masked(config), sanitize::WalkContext::raw(config),
                        metadata_json.size(), lines);
}

void assemble_dual_records(const RecordFields& fields, const MetadataTape& tape,
                           const sanitize::WalkContext& masked_ctx, const sanitize::WalkContext& raw_ctx,
                           std::size_t size_hint, DualLines& lines) {
  // The raw line is the masked line except where the masked walk hid an
  // entry or a pattern changed a string; the masked writer records those
  // places, and the raw line is copied from the masked one with the raw
  // writer's text put in at each. Every other byte is the same in both
  // lines, so it is written once.
  thread_local std::vector<SanitizingTapeWriter::Change> changes;
  changes.clear();
  {
    SanitizingTapeWriter masked(tape, masked_ctx);
    masked.record_changes(&changes);
    assemble_record_into(fields, masked, size_hint, lines.masked);
  }
  SanitizingTapeWriter raw(tape, raw_ctx);
  std::string& out = lines.raw;
  out.clear();
  out.reserve(lines.masked.size());
  std::size_t copied = 0;
  for (const SanitizingTapeWriter::Change& c : changes) {
    out.append(lines.masked, copied, c.begin - copied);
    raw.write_change(c, out);
    copied = c.end;
  }
  out.append(lines.masked, copied, std::string::npos);
  // A record with a great many changes does not leave its list resident.
  if (changes.capacity() * sizeof(SanitizingTapeWriter::Change) > (std::size_t{1} << 20)) {
    std::vector<SanitizingTapeWriter::Change>().swap(changes);
  }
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
