// Reading the metadata pass's tape into a JsonValue. The loop keeps an
// explicit stack of open containers, so nesting costs heap, never native
// stack, as in the native walker.
#include "serialize/bulk_tape.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sanitize/field_masking.h"
#include "sanitize/string_sanitizer.h"
#include "serialize/record.h"
#include "serialize/walked_containers.h"

namespace talvern::serialize {

void append_utf16_as_utf8(std::u16string_view text, std::string& out) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs, the common case, byte by byte without branching on width.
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

namespace {

class TapeReader {
 public:
  TapeReader(const BulkTape& tape, const sanitize::WalkContext& ctx, BulkTapeSide& side)
      : tape_(tape), ctx_(ctx), side_(side) {}

  std::optional<JsonValue> run() {
    JsonValue root;
    if (!value(root)) return std::nullopt;
    while (!frames_.empty()) {
      if (!step()) return std::nullopt;
    }
    if (pos_ != tape_.ops.size() || num_pos_ != tape_.nums.size() || text_pos_ != tape_.joined.size()) {
      return std::nullopt;
    }
    if (done_) root = std::move(*done_);
    return root;
  }

 private:
  struct Frame {
    JsonValue result;
    std::uint32_t length;
    std::uint32_t remaining;
    bool is_array;
  };

  bool word(std::int32_t& w) {
    if (pos_ >= tape_.ops.size()) return false;
    w = tape_.ops[pos_++];
    return true;
  }

  // The text operand at the position, as UTF-8 in scratch_.
  bool text() {
    std::int32_t len;
    if (!word(len)) return false;
    scratch_.clear();
    if (len < 0) return side_.long_text(static_cast<std::size_t>(-(static_cast<std::int64_t>(len) + 1)), scratch_);
    const auto n = static_cast<std::size_t>(len);
    if (n > tape_.joined.size() - text_pos_) return false;
    append_utf16_as_utf8(tape_.joined.substr(text_pos_, n), scratch_);
    text_pos_ += n;
    return true;
  }

  // One value into `slot`; a container with kept entries opens a frame,
  // and `slot` is filled when it ends.
  bool value(JsonValue& slot) {
    std::int32_t token;
    if (!word(token)) return false;
    switch (token) {
      case kTapeNull:
        slot = JsonValue::null();
        return true;
      case kTapeTrue:
      case kTapeFalse:
        slot = JsonValue::boolean(token == kTapeTrue);
        return true;
      case kTapeNumber: {
        if (num_pos_ >= tape_.nums.size()) return false;
        const double d = tape_.nums[num_pos_++];
        slot = std::isfinite(d) ? JsonValue::number(d) : JsonValue::null();
        return true;
      }
      case kTapeString:
        if (!text()) return false;
        slot = JsonValue::string(sanitize::sanitize_string(ctx_, scratch_));
        return true;
      case kTapeMaxDepth:
        slot = JsonValue::string("[MAX_DEPTH]");
        return true;
      case kTapeCircular:
        slot = JsonValue::string("[Circular]");
        return true;
      case kTapeUnsupported:
        slot = JsonValue::string("[Unsupported]");
        return true;
      case kTapeRedacted:
        slot = JsonValue::string("[REDACTED]");
        return true;
      case kTapeMasked: {
        std::int32_t rule;
        if (!word(rule) || rule < 0 || static_cast<std::size_t>(rule) >= ctx_.maskingRules.size()) return false;
        if (!text()) return false;
        slot = JsonValue::string(sanitize::mask_entry_string(scratch_, ctx_.maskingRules[rule]));
        return true;
      }
      case kTapeError: {
        static constexpr const char* kNames[] = {"name", "message", "stack"};
        std::int32_t bits;
        if (!word(bits)) return false;
        JsonValue out = JsonValue::object();
        for (int i = 0; i < 3; ++i) {
          if ((bits & (1 << i)) == 0) continue;
          if (!text()) return false;
          out.insert(kNames[i], JsonValue::string(sanitize::sanitize_string(ctx_, scratch_)));
        }
        slot = std::move(out);
        return true;
      }
      case kTapeObject:
      case kTapeArray: {
        std::int32_t raw;
        if (!word(raw)) return false;
        const auto length = static_cast<std::uint32_t>(raw);
        const bool is_array = token == kTapeArray;
        const std::size_t cap = is_array ? MAX_ARRAY_ITEMS : MAX_OBJECT_KEYS;
        const auto kept = static_cast<std::uint32_t>(std::min<std::size_t>(length, cap));
        Frame f{is_array ? JsonValue::array() : JsonValue::object(), length, kept, is_array};
        if (length == 0) {
          slot = std::move(f.result);
          return true;
        }
        if (is_array) {
          f.result.items().reserve(kept);
        } else {
          f.result.members().reserve(kept + (length > MAX_OBJECT_KEYS ? 1 : 0));
        }
        frames_.push_back(std::move(f));
        return true;
      }
      case kTapeForeign: {
        std::int32_t index;
        if (!word(index) || index < 0) return false;
        auto tree = side_.subtree(static_cast<std::size_t>(index));
        if (!tree) return false;
        slot = std::move(*tree);
        return true;
      }
      default:
        return false;
    }
  }

  bool step() {
    Frame& f = frames_.back();
    if (f.remaining == 0) return finish();
    --f.remaining;
    if (f.is_array) {
      f.result.items().emplace_back();
      // `value` may open a frame and move `f`; the slot lives in the
      // frame's heap-allocated items, which do not move.
      return value(f.result.items().back());
    }
    if (!text()) return false;
    if (scratch_.find('\0') != std::string::npos) return false;
    auto& members = f.result.members();
    members.push_back(JsonMember{scratch_, JsonValue()});
    return value(members.back().value);
  }

  bool finish() {
    Frame& f = frames_.back();
    if (f.is_array) {
      finish_walked_array(f.result, f.length);
    } else {
      finish_walked_object(f.result, f.length);
    }
    JsonValue done = std::move(f.result);
    frames_.pop_back();
    if (frames_.empty()) {
      done_ = std::move(done);
    } else {
      Frame& parent = frames_.back();
      JsonValue& slot = parent.is_array ? parent.result.items().back() : parent.result.members().back().value;
      slot = std::move(done);
    }
    return true;
  }

  const BulkTape& tape_;
  const sanitize::WalkContext& ctx_;
  BulkTapeSide& side_;
  std::size_t pos_ = 0;
  std::size_t num_pos_ = 0;
  std::size_t text_pos_ = 0;
  std::string scratch_;
  std::vector<Frame> frames_;
  std::optional<JsonValue> done_;
};

}  // namespace

std::optional<JsonValue> read_bulk_tape(const BulkTape& tape, const sanitize::WalkContext& ctx,
                                        BulkTapeSide& side) {
  return TapeReader(tape, ctx, side).run();
}

}  // namespace talvern::serialize
