// The JavaScript value walker behind fastSerialize.
//
// The walk is a loop over an explicit stack of container frames rather than
// a recursion, so the only bound on nesting is memory: a 100,000-deep chain
// with a huge maxDepth costs heap, never native stack (the main thread and a
// worker's smaller stack behave alike). Each frame holds the container's
// handle, its partial result and its position; a child container's result
// is written into the last slot of its parent's result when the child ends.
//
// Object identity for the cycle guard. Node-API has no identity hash, so
// the path set has two tiers:
//  - the first kScanLimit containers on the path are compared with
//    napi_strict_equals (a handful of calls for ordinary records);
//  - deeper containers are marked with napi_wrap, carrying the walk's own
//    token, and found again with napi_unwrap in O(1). The mark
//    lives in a private slot that scripts cannot see, and it is removed when
//    the container is left or the walk ends. An object that cannot be marked
//    (already wrapped by some add-on, for example) joins the compared tier.
// A deep chain thus costs O(depth) instead of O(depth^2) strict-equality
// calls (5e9 of them for 100,000 levels).
#include "serialize/js_value_walker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/config_store.h"
#include "sanitize/field_masking.h"
#include "sanitize/key_class_cache.h"
#include "sanitize/string_sanitizer.h"
#include "serialize/js_bulk_walk.h"
#include "serialize/record.h"
#include "serialize/walked_containers.h"
#include "unicode/utf8.h"

namespace talvern::serialize {
namespace {

using sanitize::WalkContext;

constexpr std::string_view kMaxDepthText = "[MAX_DEPTH]";
constexpr std::string_view kCircularText = "[Circular]";
constexpr std::string_view kUnsupportedText = "[Unsupported]";
constexpr std::string_view kRedactedText = "[REDACTED]";

// Ends the walk; its status and text never leave metadata_to_json.
struct WalkFailure {
  napi_status status;
  const char* what;
};

template <typename T>
using WalkResult = Result<T, WalkFailure>;

struct Unit {};

inline Err<WalkFailure> fail(napi_status status, const char* what) {
  return make_err(WalkFailure{status, what});
}

JsonValue text_value(std::string_view s) { return JsonValue::string(std::string(s)); }

// The containers whose walk is under way, tested by object identity.
class PathSet {
 public:
  explicit PathSet(napi_env env) : env_(env) {}
  PathSet(const PathSet&) = delete;
  PathSet& operator=(const PathSet&) = delete;
  ~PathSet() { release_marks(); }

  WalkResult<bool> contains(napi_value v) {
    if (!marked_.empty()) {
      void* data = nullptr;
      const napi_status s = napi_unwrap(env_, v, &data);
      if (s == napi_ok && data == token()) return true;
      // napi_invalid_arg: not wrapped at all; napi_ok with other data:
      // wrapped by someone else, so it can only be in the compared tier.
      if (s != napi_ok && s != napi_invalid_arg) return fail(s, "napi_unwrap");
    }
    for (napi_value p : compared_) {
      bool same = false;
      const napi_status s = napi_strict_equals(env_, v, p, &same);
      if (s != napi_ok) return fail(s, "napi_strict_equals");
      if (same) return true;
    }
    return false;
  }

  void add(napi_value v) {
    if (compared_.size() >= kScanLimit &&
        napi_wrap(env_, v, token(), nullptr, nullptr, nullptr) == napi_ok) {
      marked_.push_back(v);
      order_.push_back(true);
      return;
    }
    compared_.push_back(v);
    order_.push_back(false);
  }

  // Removes the most recently added container (the path is a stack).
  void remove_last() {
    if (order_.back()) {
      // Refused while an exception is pending (an Error's throwing getter
      // lets the walk go on); such marks are removed when the walk ends.
      if (napi_remove_wrap(env_, marked_.back(), nullptr) != napi_ok) {
        stuck_.push_back(marked_.back());
      }
      marked_.pop_back();
    } else {
      compared_.pop_back();
    }
    order_.pop_back();
  }

 private:
  static constexpr std::size_t kScanLimit = 32;

  // Distinct for every walk of the process, so a mark that could not be
  // removed (the environment shutting down mid-walk) never matches a later
  // walk. Never dereferenced.
  static void* next_token() {
    static std::atomic<std::uintptr_t> counter{0};
    return reinterpret_cast<void*>(counter.fetch_add(1, std::memory_order_relaxed) + 1);
  }

  void* token() const { return token_; }

  // Marks left by a walk that ended early, or whose removal was refused.
  // A pending exception would make napi_remove_wrap refuse, so it is taken
  // aside and thrown again unchanged: the caller receives the very same
  // exception.
  void release_marks() {
    marked_.insert(marked_.end(), stuck_.begin(), stuck_.end());
    if (marked_.empty()) return;
    bool pending = false;
    napi_value exception = nullptr;
    if (napi_is_exception_pending(env_, &pending) == napi_ok && pending &&
        napi_get_and_clear_last_exception(env_, &exception) != napi_ok) {
      pending = false;
    }
    for (napi_value v : marked_) napi_remove_wrap(env_, v, nullptr);
    marked_.clear();
    if (pending) napi_throw(env_, exception);
  }

  napi_env env_;
  std::vector<napi_value> compared_;
  std::vector<napi_value> marked_;
  std::vector<napi_value> stuck_;
  std::vector<bool> order_;  // per path entry: marked (true) or compared
  void* token_ = next_token();
};

class Walker {
 public:
  Walker(napi_env env, const WalkContext& ctx)
      : env_(env), ctx_(ctx), max_depth_(ctx.config.maxDepth), path_(env) {}

  // Depth 0 never exceeds the maximum, so the root goes straight to the
  // type dispatch with the type its caller already asked for.
  WalkResult<JsonValue> run(napi_value root, napi_valuetype root_type) {
    auto started = start_typed(root, root_type, 0, root_result_);
    if (!started) return make_err(std::move(started).error());
    while (!frames_.empty()) {
      auto stepped = step();
      if (!stepped) return make_err(std::move(stepped).error());
    }
    return std::move(root_result_);
  }

  // As run, for a value of type object met at `depth` inside the
  // containers `around`, which count as being on the path.
  WalkResult<JsonValue> run_enclosed(napi_value object, std::uint64_t depth,
                                     std::span<const napi_value> around) {
    for (napi_value v : around) path_.add(v);
    auto started = start_typed(object, napi_object, depth, root_result_);
    if (!started) return make_err(std::move(started).error());
    while (!frames_.empty()) {
      auto stepped = step();
      if (!stepped) return make_err(std::move(stepped).error());
    }
    return std::move(root_result_);
  }

 private:
  struct Frame {
    napi_value object;
    napi_value names;  // property-name array; unused for arrays
    JsonValue result;
    std::uint64_t child_depth;
    std::uint32_t length;
    std::uint32_t limit;
    std::uint32_t next;
    bool is_array;
  };

  // Walks one value at `depth` into `slot`. Scalars, Errors, cycles and
  // empty containers are written at once; any other container pushes a
  // frame and `slot` is filled when that frame ends.
  WalkResult<Unit> start(napi_value v, std::uint64_t depth, JsonValue& slot) {
    if (depth > max_depth_) {
      slot = text_value(kMaxDepthText);
      return Unit{};
    }
    napi_valuetype type;
    const napi_status s = napi_typeof(env_, v, &type);
    if (s != napi_ok) return fail(s, "napi_typeof");
    return start_typed(v, type, depth, slot);
  }

  WalkResult<Unit> start_typed(napi_value v, napi_valuetype type, std::uint64_t depth,
                               JsonValue& slot) {
    switch (type) {
      case napi_undefined:
      case napi_null:
        slot = JsonValue::null();
        return Unit{};
      case napi_boolean: {
        bool b = false;
        const napi_status s = napi_get_value_bool(env_, v, &b);
        if (s != napi_ok) return fail(s, "napi_get_value_bool");
        slot = JsonValue::boolean(b);
        return Unit{};
      }
      case napi_number: {
        double d = 0;
        const napi_status s = napi_get_value_double(env_, v, &d);
        if (s != napi_ok) return fail(s, "napi_get_value_double");
        slot = std::isfinite(d) ? JsonValue::number(d) : JsonValue::null();
        return Unit{};
      }
      case napi_string: {
        auto text = read_text(v);
        if (!text) return make_err(std::move(text).error());
        slot = JsonValue::string(sanitize::sanitize_string(ctx_, *text));
        return Unit{};
      }
      case napi_symbol:
      case napi_function:
      case napi_external:
        slot = text_value(kUnsupportedText);
        return Unit{};
      case napi_object:
        return start_object(v, depth, slot);
      default:  // bigint and any later type
        slot = JsonValue::null();
        return Unit{};
    }
  }

  // A value of type object is its own object (coercion would return it
  // unchanged), so `v` serves for every read.
  // The three queries have no side effects, so their order is free: an
  // array is never an Error, which saves the Error query for arrays.
  WalkResult<Unit> start_object(napi_value v, std::uint64_t depth, JsonValue& slot) {
    napi_status s;
    bool is_array = false;
    if ((s = napi_is_array(env_, v, &is_array)) != napi_ok) return fail(s, "napi_is_array");
    if (!is_array) {
      bool is_error = false;
      if ((s = napi_is_error(env_, v, &is_error)) != napi_ok) return fail(s, "napi_is_error");
      // An Error is read without walking anything inside it, so it never
      // stays on the path and can never be met there.
      if (is_error) return read_error(v, slot);
    }

    auto seen = path_.contains(v);
    if (!seen) return make_err(std::move(seen).error());
    if (*seen) {
      slot = text_value(kCircularText);
      return Unit{};
    }

    Frame f{v, nullptr, JsonValue(), depth + 1, 0, 0, 0, is_array};
    if (is_array) {
      if ((s = napi_get_array_length(env_, v, &f.length)) != napi_ok) {
        return fail(s, "napi_get_array_length");
      }
      f.result = JsonValue::array();
      f.limit = static_cast<std::uint32_t>(std::min<std::size_t>(f.length, MAX_ARRAY_ITEMS));
      f.result.items().reserve(f.limit);
    } else {
      if ((s = napi_get_property_names(env_, v, &f.names)) != napi_ok) {
        return fail(s, "napi_get_property_names");
      }
      if ((s = napi_get_array_length(env_, f.names, &f.length)) != napi_ok) {
        return fail(s, "napi_get_array_length");
      }
      f.result = JsonValue::object();
      f.limit = static_cast<std::uint32_t>(std::min<std::size_t>(f.length, MAX_OBJECT_KEYS));
      f.result.members().reserve(f.limit + (f.length > MAX_OBJECT_KEYS ? 1 : 0));
    }
    if (f.length == 0) {
      // Nothing inside to walk: entering and leaving the path is moot.
      slot = std::move(f.result);
      return Unit{};
    }
    path_.add(v);
    frames_.push_back(std::move(f));
    return Unit{};
  }

  // Only name, message and stack, each when it reads as a string; the
  // three are neither classified nor depth-tested.
  WalkResult<Unit> read_error(napi_value v, JsonValue& slot) {
    static constexpr const char* kNames[] = {"name", "message", "stack"};
    JsonValue out = JsonValue::object();
    for (const char* name : kNames) {
      napi_value prop;
      if (napi_get_named_property(env_, v, name, &prop) != napi_ok) continue;
      napi_valuetype type;
      if (napi_typeof(env_, prop, &type) != napi_ok || type != napi_string) continue;
      auto text = read_text(prop);
      if (!text) return make_err(std::move(text).error());
      out.insert(name, JsonValue::string(sanitize::sanitize_string(ctx_, *text)));
    }
    slot = std::move(out);
    return Unit{};
  }

  // Advances the innermost container by one element or property, or ends it.
  WalkResult<Unit> step() {
    Frame& f = frames_.back();
    if (f.next >= f.limit) return finish();
    const std::uint32_t i = f.next++;
    napi_status s;
    if (f.is_array) {
      napi_value element;
      if ((s = napi_get_element(env_, f.object, i, &element)) != napi_ok) {
        return fail(s, "napi_get_element");
      }
      const std::uint64_t depth = f.child_depth;
      f.result.items().emplace_back();
      // `start` may push a frame and move `f`; the slot lives in the
      // frame's heap-allocated items, which do not move.
      return start(element, depth, f.result.items().back());
    }

    napi_value name;
    if ((s = napi_get_element(env_, f.names, i, &name)) != napi_ok) {
      return fail(s, "napi_get_element");
    }
    // A name that is not a string fails the read with napi_string_expected,
    // so no separate type query is needed.
    auto key_text = read_text(name);
    if (!key_text) return make_err(std::move(key_text).error());
    std::string key(*key_text);
    if (key.find('\0') != std::string::npos) {
      return fail(napi_invalid_arg, "property name holds U+0000");
    }
    // Read before classifying, so a getter runs even under a redacted key.
    // The value is read under the key text. When that text holds no U+FFFD,
    // the name had no lone surrogate and the text converts back to the very
    // same name, so the name's own handle reads the same property without
    // building and interning a new string.
    napi_value value;
    if (key.find("\xEF\xBF\xBD") == std::string::npos) {
      if ((s = napi_get_property(env_, f.object, name, &value)) != napi_ok) {
        return fail(s, "napi_get_property");
      }
    } else if ((s = napi_get_named_property(env_, f.object, key.c_str(), &value)) != napi_ok) {
      return fail(s, "napi_get_named_property");
    }

    const sanitize::KeyClass cls = sanitize::cached_key_class(ctx_, key);
    auto& members = f.result.members();
    if (cls.kind == sanitize::KeyClass::Sensitive) {
      members.push_back(JsonMember{std::move(key), text_value(kRedactedText)});
      return Unit{};
    }
    if (cls.kind == sanitize::KeyClass::Rule) {
      napi_valuetype type;
      if ((s = napi_typeof(env_, value, &type)) != napi_ok) return fail(s, "napi_typeof");
      if (type != napi_string) {
        members.push_back(JsonMember{std::move(key), text_value(kRedactedText)});
        return Unit{};
      }
      auto text = read_text(value);
      if (!text) return make_err(std::move(text).error());
      members.push_back(
          JsonMember{std::move(key), JsonValue::string(sanitize::mask_entry_string(*text, *cls.rule))});
      return Unit{};
    }
    const std::uint64_t depth = f.child_depth;
    members.push_back(JsonMember{std::move(key), JsonValue()});
    return start(value, depth, members.back().value);
  }

  // Completes the innermost container and hands its result to the slot
  // waiting for it in the parent (or to the walk's result).
  WalkResult<Unit> finish() {
    Frame& f = frames_.back();
    if (f.is_array) {
      finish_walked_array(f.result, f.length);
    } else {
      finish_walked_object(f.result, f.length);
    }
    JsonValue done = std::move(f.result);
    frames_.pop_back();
    path_.remove_last();
    if (frames_.empty()) {
      root_result_ = std::move(done);
    } else {
      Frame& parent = frames_.back();
      JsonValue& slot =
          parent.is_array ? parent.result.items().back() : parent.result.members().back().value;
      slot = std::move(done);
    }
    return Unit{};
  }

  // The string's UTF-8 text, valid until the next read. One host call when
  // the text fits the inline buffer (V8 stops at most 3 bytes short of the
  // room when it must cut), otherwise a length query and a second read.
  WalkResult<std::string_view> read_text(napi_value v) {
    std::size_t len = 0;
    napi_status s = napi_get_value_string_utf8(env_, v, inline_buf_, sizeof inline_buf_, &len);
    if (s != napi_ok) return fail(s, "napi_get_value_string_utf8");
    std::string_view text(inline_buf_, len);
    if (len + 4 >= sizeof inline_buf_) {
      std::size_t full = 0;
      s = napi_get_value_string_utf8(env_, v, nullptr, 0, &full);
      if (s != napi_ok) return fail(s, "napi_get_value_string_utf8");
      if (full != len) {
        heap_buf_.resize(full + 1);
        s = napi_get_value_string_utf8(env_, v, heap_buf_.data(), heap_buf_.size(), &len);
        if (s != napi_ok) return fail(s, "napi_get_value_string_utf8");
        text = std::string_view(heap_buf_.data(), len);
      }
    }
    if (!utf8::is_valid(text)) return fail(napi_string_expected, "invalid UTF-8");
    return text;
  }

  napi_env env_;
  const WalkContext& ctx_;
  std::uint64_t max_depth_;
  PathSet path_;
  std::vector<Frame> frames_;
  JsonValue root_result_;
  char inline_buf_[256];
  std::string heap_buf_;
};

}  // namespace

JsonValue metadata_to_json(napi_env env, napi_value metadata, const WalkContext& ctx) {
  napi_valuetype type;
  // A failed type query would fail again as the walk's first step, which
  // makes the metadata null: the same outcome, reached directly.
  if (napi_typeof(env, metadata, &type) != napi_ok) return JsonValue::null();
  if (type == napi_undefined || type == napi_null) return JsonValue::null();
  Walker walker(env, ctx);
  auto result = walker.run(metadata, type);
  if (!result) return JsonValue::null();
  return std::move(result).value();
}

std::optional<JsonValue> walk_enclosed_object(napi_env env, napi_value object, std::uint64_t depth,
                                              std::span<const napi_value> around, const WalkContext& ctx) {
  Walker walker(env, ctx);
  auto result = walker.run_enclosed(object, depth, around);
  if (!result) return std::nullopt;
  return std::move(result).value();
}

void fast_serialize_into(napi_env env, std::string_view level, std::string_view message, double timestamp,
                         std::string_view service, napi_value metadata, std::string& out) {
  const config::CompiledConfig& config = config::current_config();
  const WalkContext ctx = WalkContext::masked(config);
  napi_valuetype type;
  if (napi_typeof(env, metadata, &type) == napi_ok && type == napi_object &&
      bulk_record_into(env, level, message, timestamp, service, metadata, ctx, out)) {
    return;
  }
  JsonValue meta = metadata_to_json(env, metadata, ctx);
  out = assemble_record(std::string(level), std::string(message), std::string(service), std::move(meta), timestamp);
}

}  // namespace talvern::serialize
