// What the JSON-text path's line writers share: the rules for one entry's
// key and for one string value, the texts of the cut markers, and the
// record's fields as a writer merges them with the metadata. Internal to
// src/serialize.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config/compiled_config.h"
#include "sanitize/field_masking.h"
#include "sanitize/key_class_cache.h"
#include "sanitize/string_sanitizer.h"
#include "sanitize/walk_context.h"
#include "serialize/json_writer.h"
#include "serialize/record.h"

namespace talvern::serialize::text_path {

inline constexpr std::string_view kTruncatedKey = "_truncated";

// The text of an array's cut marker, "[N items omitted]".
inline std::string items_omitted_text(std::size_t count) {
  std::string s = "[";
  s += std::to_string(count);
  s += " items omitted]";
  return s;
}

// The text of an object's cut marker, "N keys omitted".
inline std::string keys_omitted_text(std::size_t count) {
  std::string s = std::to_string(count);
  s += " keys omitted";
  return s;
}

// Writes record field `index` (see put_record_field) for RecordMerge.
inline auto record_field_writer(std::string_view level, std::string_view message, std::string_view service,
                                double timestamp) {
  return [=](int index, LineWriter& out) { put_record_field(index, level, message, service, timestamp, out); };
}

inline void emit(std::string_view text, std::string& out) { out += text; }
inline void emit(std::string_view text, LineWriter& out) { out.append(text); }
inline void emit_json_string(std::string_view text, std::string& out) { write_json_string(text, out); }
inline void emit_json_string(std::string_view text, LineWriter& out) { put_json_string(text, out); }
inline void emit_plain_json_string(std::string_view text, std::string& out) { write_plain_json_string(text, out); }
[[gnu::always_inline]] inline void emit_plain_json_string(std::string_view text, LineWriter& out) {
  put_plain_json_string(text, out);
}

// The rules for one string value, with buffers reused for the strings a
// rule changes. The context must outlive it (and the writers).
class StringRules {
 public:
  explicit StringRules(const sanitize::WalkContext& ctx) : ctx_(ctx) {}

  const sanitize::WalkContext& context() const { return ctx_; }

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

 protected:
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
  ThreadScratch scratch_;
};

// What both tape line writers share: the string rules, and the rules for
// one entry's key, with the key classes from the thread's table.
class EntryRules : public StringRules {
 public:
  explicit EntryRules(const sanitize::WalkContext& ctx) : StringRules(ctx), keys_(ctx) {}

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

 private:
  sanitize::KeyClassCache keys_;
};

}  // namespace talvern::serialize::text_path
