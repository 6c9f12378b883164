// The environment's side of the bulk walk: compiling the pass, its two
// private callbacks (key classes, and objects left to the native walker),
// and reading its tape. One BulkEnv per environment, as instance data; the
// callbacks are reached only through the pass, never through exports.
#include "serialize/js_bulk_walk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/compiled_config.h"
#include "sanitize/field_masking.h"
#include "sanitize/key_class_cache.h"
#include "serialize/bulk_tape.h"
#include "serialize/js_value_walker.h"
#include "serialize/record.h"

namespace talvern::serialize {

extern const unsigned char kBulkWalkSource[];
extern const std::size_t kBulkWalkSource_size;

namespace {

// What one walk through the pass shares with the callbacks.
struct BulkCall {
  const sanitize::WalkContext& ctx;
  std::vector<BulkKey>& keys;  // of the configuration slot in force
  std::vector<JsonValue> subtrees;
};

// The keys the pass has classified, per configuration slot. The pass keeps
// their codes and names them by number; both start again together when the
// table passes these bounds.
constexpr std::size_t kMaxKeys = 4096;
constexpr std::size_t kMaxKeyBytes = std::size_t{1} << 20;

struct BulkEnv {
  napi_ref walk = nullptr;   // the pass's walk function
  napi_ref state = nullptr;  // its arrays: ctl, limits, ops, nums, bigs
  std::int32_t* ctl = nullptr;
  double* limits = nullptr;
  const std::int32_t* ops = nullptr;
  std::size_t ops_size = 0;
  const double* nums = nullptr;
  std::size_t nums_size = 0;
  std::int32_t version = -1;  // of ops and nums, as ctl[4] counts it
  BulkCall* active = nullptr;  // the walk under way; calls made meanwhile use the native walker
  // The configurations whose key classes the pass keeps, by slot: the
  // fallback and the installed one are the only two a process ever has.
  const config::CompiledConfig* slots[2] = {nullptr, nullptr};
  std::vector<BulkKey> keys[2];
  std::size_t key_bytes[2] = {0, 0};
  std::u16string joined;  // the joined texts, when not all ASCII
  std::string ascii;      // the joined texts as read first
};

constexpr std::int32_t kCtlTapeSize = 0;
constexpr std::int32_t kCtlNumbers = 1;
constexpr std::int32_t kCtlJoined = 2;
constexpr std::int32_t kCtlLongTexts = 3;
constexpr std::int32_t kCtlVersion = 4;
constexpr std::int32_t kCtlSlot = 5;
constexpr std::int32_t kCtlClearKeys = 6;
constexpr std::size_t kCtlWords = 8;

void finalize_env(napi_env env, void* data, void*) {
  auto* be = static_cast<BulkEnv*>(data);
  if (be->walk != nullptr) napi_delete_reference(env, be->walk);
  if (be->state != nullptr) napi_delete_reference(env, be->state);
  delete be;
}

BulkEnv* env_state(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<BulkEnv*>(data);
}

template <typename T>
bool typed_array_data(napi_env env, napi_value object, const char* name, napi_typedarray_type want, T*& data,
                      std::size_t& size) {
  napi_value array;
  if (napi_get_named_property(env, object, name, &array) != napi_ok) return false;
  bool is_typed = false;
  if (napi_is_typedarray(env, array, &is_typed) != napi_ok || !is_typed) return false;
  napi_typedarray_type type;
  void* raw = nullptr;
  if (napi_get_typedarray_info(env, array, &type, &size, &raw, nullptr, nullptr) != napi_ok || type != want) {
    return false;
  }
  data = static_cast<T*>(raw);
  return true;
}

bool refresh_arrays(napi_env env, BulkEnv& be) {
  napi_value state;
  if (napi_get_reference_value(env, be.state, &state) != napi_ok) return false;
  if (!typed_array_data(env, state, "ops", napi_int32_array, be.ops, be.ops_size)) return false;
  if (!typed_array_data(env, state, "nums", napi_float64_array, be.nums, be.nums_size)) return false;
  be.version = be.ctl[kCtlVersion];
  return true;
}

napi_value int_result(napi_env env, std::int32_t v) {
  napi_value out = nullptr;
  napi_create_int32(env, v, &out);
  return out;
}

// classifyKey(text): the key's class under the configuration of the walk
// under way.
napi_value classify_callback(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  BulkEnv* be = env_state(env);
  if (be == nullptr || be->active == nullptr ||
      napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1) {
    napi_throw_error(env, nullptr, "no walk under way");
    return nullptr;
  }
  char inline_buf[256];
  std::string heap;
  std::size_t len = 0;
  if (napi_get_value_string_utf8(env, arg, inline_buf, sizeof inline_buf, &len) != napi_ok) {
    napi_throw_error(env, nullptr, "key is not a string");
    return nullptr;
  }
  std::string_view key(inline_buf, len);
  if (len + 4 >= sizeof inline_buf) {
    std::size_t full = 0;
    napi_get_value_string_utf8(env, arg, nullptr, 0, &full);
    heap.resize(full + 1);
    napi_get_value_string_utf8(env, arg, heap.data(), heap.size(), &len);
    key = std::string_view(heap.data(), len);
  }
  BulkCall& call = *be->active;
  const sanitize::KeyClass cls = sanitize::cached_key_class(call.ctx, key);
  BulkKey entry{std::string(key)};
  std::int32_t code = kKeyPlain;
  if (cls.kind == sanitize::KeyClass::Sensitive) {
    code = kKeySensitive;
  } else if (cls.kind == sanitize::KeyClass::Rule) {
    code = kKeyRule;
    entry.rule = static_cast<std::int32_t>(cls.rule - call.ctx.maskingRules.data());
  }
  if (call.keys.size() >= (std::size_t{1} << (31 - kKeyNumberShift))) {
    napi_throw_error(env, nullptr, "too many keys");
    return nullptr;
  }
  code |= static_cast<std::int32_t>(call.keys.size() << kKeyNumberShift);
  call.keys.push_back(std::move(entry));
  return int_result(env, code);
}

// walkForeign(object, depth, path, pathLength): the native walk of an
// object, kept for the tape; -1 when it failed without an exception (an
// exception stays pending and ends the pass).
napi_value foreign_callback(napi_env env, napi_callback_info info) {
  std::size_t argc = 4;
  napi_value args[4] = {};
  BulkEnv* be = env_state(env);
  if (be == nullptr || be->active == nullptr ||
      napi_get_cb_info(env, info, &argc, args, nullptr, nullptr) != napi_ok || argc < 4) {
    napi_throw_error(env, nullptr, "no walk under way");
    return nullptr;
  }
  double depth = 0;
  std::uint32_t count = 0;
  if (napi_get_value_double(env, args[1], &depth) != napi_ok ||
      napi_get_value_uint32(env, args[3], &count) != napi_ok) {
    return int_result(env, -1);
  }
  std::vector<napi_value> around(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (napi_get_element(env, args[2], i, &around[i]) != napi_ok) return int_result(env, -1);
  }
  auto tree = walk_enclosed_object(env, args[0], static_cast<std::uint64_t>(depth), around, be->active->ctx);
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) return nullptr;
  if (!tree) return int_result(env, -1);
  be->active->subtrees.push_back(std::move(*tree));
  return int_result(env, static_cast<std::int32_t>(be->active->subtrees.size() - 1));
}

class Side final : public BulkTapeSide {
 public:
  Side(napi_env env, BulkEnv& be, BulkCall& call) : env_(env), be_(be), call_(call) {}

  bool long_text(std::size_t index, std::string& out) override {
    if (bigs_ == nullptr) {
      napi_value state;
      if (napi_get_reference_value(env_, be_.state, &state) != napi_ok ||
          napi_get_named_property(env_, state, "bigs", &bigs_) != napi_ok) {
        return false;
      }
    }
    napi_value s;
    if (napi_get_element(env_, bigs_, static_cast<std::uint32_t>(index), &s) != napi_ok) return false;
    std::size_t len = 0;
    if (napi_get_value_string_utf8(env_, s, nullptr, 0, &len) != napi_ok) return false;
    out.resize(len + 1);
    if (napi_get_value_string_utf8(env_, s, out.data(), out.size(), &len) != napi_ok) return false;
    out.resize(len);
    return true;
  }

  std::optional<JsonValue> subtree(std::size_t index) override {
    if (index >= call_.subtrees.size()) return std::nullopt;
    return std::move(call_.subtrees[index]);
  }

  // Lets the pass's state drop the long texts once read.
  void release() {
    if (bigs_ == nullptr) return;
    napi_value state, undefined;
    if (napi_get_reference_value(env_, be_.state, &state) == napi_ok && napi_get_undefined(env_, &undefined) == napi_ok) {
      napi_set_named_property(env_, state, "bigs", undefined);
    }
  }

 private:
  napi_env env_;
  BulkEnv& be_;
  BulkCall& call_;
  napi_value bigs_ = nullptr;
};

// The slot of the pass's key-class cache for `config`, or -1.
int config_slot(BulkEnv& be, const config::CompiledConfig* config) {
  for (int i = 0; i < 2; ++i) {
    if (be.slots[i] == config) return i;
    if (be.slots[i] == nullptr) {
      be.slots[i] = config;
      return i;
    }
  }
  return -1;
}

// Copies `units` as bytes into `out` (room for units.size()); false when a
// unit is not ASCII (`out` then holds part of the text).
bool narrow_ascii(std::u16string_view units, char* out) {
  const char16_t* in = units.data();
  const std::size_t n = units.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen units at a time: none may have a bit above the low seven.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    const __m128i over = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, zero)) != 0xFFFF) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  char16_t seen = 0;
  for (; i < n; ++i) {
    seen |= in[i];
    out[i] = static_cast<char>(in[i]);
  }
  return seen < 0x80;
}

bool reference_walk_only() {
  static const bool only = [] {
    const char* v = std::getenv("TALVERN_NATIVE_WALKER");
    return v != nullptr && std::strcmp(v, "reference") == 0;
  }();
  return only;
}

bool compile(napi_env env, BulkEnv& be) {
  napi_value source, factory, callbacks[2], made, walk, state;
  if (napi_create_string_utf8(env, reinterpret_cast<const char*>(kBulkWalkSource), kBulkWalkSource_size,
                              &source) != napi_ok ||
      napi_run_script(env, source, &factory) != napi_ok ||
      napi_create_function(env, "classifyKey", NAPI_AUTO_LENGTH, classify_callback, nullptr, &callbacks[0]) !=
          napi_ok ||
      napi_create_function(env, "walkForeign", NAPI_AUTO_LENGTH, foreign_callback, nullptr, &callbacks[1]) !=
          napi_ok) {
    return false;
  }
  napi_value undefined;
  if (napi_get_undefined(env, &undefined) != napi_ok ||
      napi_call_function(env, undefined, factory, 2, callbacks, &made) != napi_ok) {
    return false;
  }
  napi_valuetype type;
  if (napi_typeof(env, made, &type) != napi_ok || type != napi_object) return false;  // host lacks what the pass needs
  if (napi_get_named_property(env, made, "walk", &walk) != napi_ok ||
      napi_get_named_property(env, made, "state", &state) != napi_ok) {
    return false;
  }
  std::size_t ctl_size = 0, limits_size = 0;
  if (!typed_array_data(env, state, "ctl", napi_int32_array, be.ctl, ctl_size) || ctl_size < kCtlWords ||
      !typed_array_data(env, state, "limits", napi_float64_array, be.limits, limits_size) || limits_size < 1) {
    return false;
  }
  if (napi_create_reference(env, walk, 1, &be.walk) != napi_ok ||
      napi_create_reference(env, state, 1, &be.state) != napi_ok) {
    return false;
  }
  return refresh_arrays(env, be);
}

}  // namespace

void prepare_bulk_walk(napi_env env) {
  if (reference_walk_only()) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || pending) return;
  auto* be = new BulkEnv();
  if (!compile(env, *be) || napi_set_instance_data(env, be, finalize_env, nullptr) != napi_ok) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
    finalize_env(env, be, nullptr);
  }
}

bool bulk_record_into(napi_env env, std::string_view level, std::string_view message, double timestamp,
                      std::string_view service, napi_value metadata, const sanitize::WalkContext& ctx,
                      std::string& out) {
  BulkEnv* be = env_state(env);
  if (be == nullptr || be->active != nullptr) return false;
  const int slot = config_slot(*be, &ctx.config);
  if (slot < 0) return false;
  napi_value walk, undefined, joined;
  if (napi_get_reference_value(env, be->walk, &walk) != napi_ok || napi_get_undefined(env, &undefined) != napi_ok) {
    return false;
  }
  const auto without_metadata = [&] {
    out = assemble_record(std::string(level), std::string(message), std::string(service), JsonValue::null(),
                          timestamp);
    return true;
  };
  be->ctl[kCtlSlot] = slot;
  be->limits[0] = static_cast<double>(ctx.config.maxDepth);
  std::vector<BulkKey>& keys = be->keys[slot];
  if (keys.size() > kMaxKeys || be->key_bytes[slot] > kMaxKeyBytes) {
    std::vector<BulkKey>().swap(keys);
    be->key_bytes[slot] = 0;
    be->ctl[kCtlClearKeys] = 1;
  }
  const std::size_t known_keys = keys.size();
  BulkCall call{ctx, keys, {}};
  be->active = &call;
  const napi_status status = napi_call_function(env, undefined, walk, 1, &metadata, &joined);
  be->active = nullptr;
  for (std::size_t i = known_keys; i < keys.size(); ++i) {
    be->key_bytes[slot] += keys[i].text.size() + keys[i].quoted.size() + sizeof(BulkKey);
  }
  // A getter's exception stays pending for the caller, with the metadata null.
  if (status != napi_ok || be->ctl[kCtlTapeSize] < 0) return without_metadata();
  if (be->ctl[kCtlVersion] != be->version && !refresh_arrays(env, *be)) return without_metadata();
  const auto ops_count = static_cast<std::size_t>(be->ctl[kCtlTapeSize]);
  const auto num_count = static_cast<std::size_t>(be->ctl[kCtlNumbers]);
  const auto joined_size = static_cast<std::size_t>(be->ctl[kCtlJoined]);
  if (ops_count > be->ops_size || num_count > be->nums_size) return without_metadata();
  BulkTape tape{keys, {be->ops, ops_count}, {be->nums, num_count}, {}, {}, true};
  // Read as UTF-16, which the host copies without encoding; texts all
  // ASCII (the usual case) are narrowed to bytes whose offsets are those of
  // the units, so the pieces' lengths hold as they are. A record without
  // texts (or with keys alone) has nothing to read.
  if (joined_size > 0) {
    be->joined.resize(joined_size + 1);
    std::size_t written = 0;
    if (napi_get_value_string_utf16(env, joined, be->joined.data(), be->joined.size(), &written) != napi_ok ||
        written != joined_size) {
      return without_metadata();
    }
    be->ascii.resize(joined_size);
    if (narrow_ascii(std::u16string_view(be->joined.data(), joined_size), be->ascii.data())) {
      tape.joined_ascii = std::string_view(be->ascii.data(), joined_size);
    } else {
      tape.ascii = false;
      tape.joined = std::u16string_view(be->joined.data(), joined_size);
    }
  }
  Side side(env, *be, call);
  bool written_line = false;
  {
    BulkTapeMetadata source(tape, ctx, side);
    if (source.index()) {
      source.write_line(level, message, service, timestamp, out);
      written_line = true;
    }
  }
  if (be->ctl[kCtlLongTexts] > 0) side.release();
  // Buffers grown by a long record are not kept for the life of the environment.
  if (be->joined.capacity() > (std::size_t{1} << 20)) std::u16string().swap(be->joined);
  if (be->ascii.capacity() > (std::size_t{1} << 20)) std::string().swap(be->ascii);
  if (!written_line) return without_metadata();
  return true;
}

}  // namespace talvern::serialize
