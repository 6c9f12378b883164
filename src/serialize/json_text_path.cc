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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "sanitize/field_masking.h"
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

// True when classify_key cannot answer anything but Plain for this context
// (no rules, and no sensitive names to look for): the raw walk then skips
// lower-casing every key.
bool keys_always_plain(const sanitize::WalkContext& ctx) {
  return ctx.maskingRules.empty() && (!ctx.config.sanitize || ctx.sensitiveFields.empty());
}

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
      : ctx_(ctx), max_depth_(ctx.config.maxDepth), plain_keys_(keys_always_plain(ctx)) {}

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
    const sanitize::KeyClass cls =
        plain_keys_ ? sanitize::KeyClass{} : sanitize::classify_key(ctx_, m.key);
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
  const bool plain_keys_;
  std::vector<WalkFrame> stack_;
};

// The walk on the tree itself: strings are replaced by their sanitized text,
// and values that the rules hide (too deep, sensitive, under a rule) by their
// marker or masked text; everything else stays where it is.
class InPlaceWalk {
 public:
  explicit InPlaceWalk(const sanitize::WalkContext& ctx)
      : ctx_(ctx), max_depth_(ctx.config.maxDepth), plain_keys_(keys_always_plain(ctx)) {}

  void run(JsonValue& value, std::uint64_t depth) {
    visit(value, depth);
    while (!pending_.empty()) {
      auto [v, d] = pending_.back();
      pending_.pop_back();
      visit(*v, d);
    }
  }

 private:
  void visit(JsonValue& v, std::uint64_t depth) {
    if (depth > max_depth_) {
      v = text_value(kMaxDepthText);
      return;
    }
    switch (v.kind()) {
      case JsonValue::Kind::String:
        v.as_string() = sanitize::sanitize_string(ctx_, v.as_string());
        return;
      case JsonValue::Kind::Array:
        // Only values are replaced below, never added or removed, so the
        // addresses queued here stay valid.
        for (auto& item : v.items()) pending_.push_back({&item, depth + 1});
        return;
      case JsonValue::Kind::Object:
        for (auto& m : v.members()) entry(m, depth + 1);
        return;
      default:
        return;
    }
  }

  void entry(JsonMember& m, std::uint64_t depth) {
    const sanitize::KeyClass cls =
        plain_keys_ ? sanitize::KeyClass{} : sanitize::classify_key(ctx_, m.key);
    switch (cls.kind) {
      case sanitize::KeyClass::Sensitive:
        m.value = text_value(kRedactedText);
        return;
      case sanitize::KeyClass::Rule:
        if (m.value.is_string()) {
          m.value.as_string() =
              sanitize::apply_mask_rule(sanitize::strip_ansi(m.value.as_string()), *cls.rule);
        } else {
          m.value = text_value(kRedactedText);
        }
        return;
      case sanitize::KeyClass::Plain:
        pending_.push_back({&m.value, depth});
        return;
    }
  }

  struct Pending {
    JsonValue* value;
    std::uint64_t depth;
  };

  const sanitize::WalkContext& ctx_;
  const std::uint64_t max_depth_;
  const bool plain_keys_;
  std::vector<Pending> pending_;
};

// Writes a cut tree straight into the record line with the walk's rules
// applied on the way out: the text assemble_record gives for
// sanitize_json_value's tree, without building that tree. Strings that no
// rule changes are escaped from the tree itself; changed ones pass through
// one reused buffer.
class SanitizingWriter final : public MetadataWriter {
 public:
  explicit SanitizingWriter(const sanitize::WalkContext& ctx)
      : ctx_(ctx), max_depth_(ctx.config.maxDepth), keys_(ctx) {}

  void member_value(const JsonMember& member, std::string& out) override {
    entry(member, 1, out);
    drain(out);
  }

  void whole(const JsonValue& metadata, std::string& out) override {
    open(metadata, 0, out);
    drain(out);
  }

 private:
  struct Frame {
    const JsonValue* container;
    std::size_t next;
    std::uint64_t depth;  // of the container itself
  };

  // A member's value at `depth`: classified before any depth test, so a
  // hidden value is never looked into.
  void entry(const JsonMember& m, std::uint64_t depth, std::string& out) {
    const sanitize::KeyClass cls = keys_.classify(m.key);
    switch (cls.kind) {
      case sanitize::KeyClass::Sensitive:
        out += kRedactedJson;
        return;
      case sanitize::KeyClass::Rule:
        if (m.value.is_string()) {
          write_json_string(sanitize::mask_entry_string(m.value.as_string(), *cls.rule), out);
        } else {
          out += kRedactedJson;
        }
        return;
      case sanitize::KeyClass::Plain:
        open(m.value, depth, out);
        return;
    }
  }

  // Writes a scalar or marker whole, or opens a container: its bracket is
  // written and a frame pushed for drain() to fill.
  void open(const JsonValue& v, std::uint64_t depth, std::string& out) {
    if (depth > max_depth_) {
      out += kMaxDepthJson;
      return;
    }
    switch (v.kind()) {
      case JsonValue::Kind::String:
        if (sanitize::sanitize_string_to(ctx_, v.as_string(), scratch_)) {
          write_json_string(scratch_, out);
        } else {
          write_json_string(v.as_string(), out);
        }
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

  static constexpr std::string_view kRedactedJson = "\"[REDACTED]\"";
  static constexpr std::string_view kMaxDepthJson = "\"[MAX_DEPTH]\"";

  const sanitize::WalkContext& ctx_;
  const std::uint64_t max_depth_;
  sanitize::KeyClassCache keys_;
  std::vector<Frame> stack_;
  std::string scratch_;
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

void sanitize_json_value_in_place(JsonValue& value, const sanitize::WalkContext& ctx,
                                  std::uint32_t depth) {
  InPlaceWalk(ctx).run(value, depth);
}

std::string assemble_sanitized_record(std::string_view level, std::string_view message,
                                      std::string_view service, const JsonValue& metadata,
                                      double timestamp, const sanitize::WalkContext& ctx,
                                      std::size_t size_hint) {
  SanitizingWriter writer(ctx);
  return assemble_record(level, message, service, metadata, timestamp, writer, size_hint);
}

std::string fast_serialize_from_json(std::string level, std::string message, double timestamp,
                                     std::string service, std::string metadata_json) {
  const config::CompiledConfig& config = config::current_config();
  std::optional<JsonValue> parsed = read_metadata_json(metadata_json);
  if (!parsed) return std::string(kInvalidMetadataLine);
  const JsonValue metadata = limit_json_value(std::move(*parsed), MAX_OBJECT_KEYS, MAX_ARRAY_ITEMS);
  return assemble_sanitized_record(level, message, service, metadata, timestamp,
                                   sanitize::WalkContext::masked(config), metadata_json.size());
}

DualLines fast_serialize_from_json_dual(std::string level, std::string message, double timestamp,
                                        std::string service, std::string metadata_json) {
  const config::CompiledConfig& config = config::current_config();
  std::optional<JsonValue> parsed = read_metadata_json(metadata_json);
  if (!parsed) return DualLines{std::string(kInvalidMetadataLine), std::string(kInvalidMetadataLine)};
  // Parsed and cut once; each line is then written from the same tree.
  const JsonValue metadata = limit_json_value(std::move(*parsed), MAX_OBJECT_KEYS, MAX_ARRAY_ITEMS);
  DualLines lines;
  lines.masked = assemble_sanitized_record(level, message, service, metadata, timestamp,
                                           sanitize::WalkContext::masked(config), metadata_json.size());
  lines.raw = assemble_sanitized_record(level, message, service, metadata, timestamp,
                                        sanitize::WalkContext::raw(config), metadata_json.size());
  return lines;
}

}  // namespace talvern::serialize
