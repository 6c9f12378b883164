// JsonValue: the in-memory JSON tree of one call's metadata and record.
// Three number kinds (unsigned 64-bit, negative signed 64-bit, finite double);
// object keys unique and kept in ascending byte order, inserting an existing
// key replaces its value. Move-only: copying a tree is never needed, and the
// destructor releases any depth of nesting without recursion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvern::serialize {

struct JsonMember;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };

  JsonValue() noexcept;
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(JsonValue&& other) noexcept;
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  ~JsonValue();

  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool b) { JsonValue v(Kind::Bool); v.b_ = b; return v; }
  static JsonValue uint(std::uint64_t u) { JsonValue v(Kind::UInt); v.u_ = u; return v; }
  // A negative integer (callers pass values below zero).
  static JsonValue int64(std::int64_t i) { JsonValue v(Kind::Int); v.i_ = i; return v; }
  static JsonValue number(double d) { JsonValue v(Kind::Double); v.d_ = d; return v; }
  static JsonValue string(std::string s) { JsonValue v(Kind::String); v.str_ = std::move(s); return v; }
  static JsonValue array() { return JsonValue(Kind::Array); }
  static JsonValue object() { return JsonValue(Kind::Object); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_string() const { return kind_ == Kind::String; }

  bool as_bool() const { return b_; }
  std::uint64_t as_uint() const { return u_; }
  std::int64_t as_int() const { return i_; }
  double as_double() const { return d_; }
  const std::string& as_string() const { return str_; }
  std::string& as_string() { return str_; }

  // Array elements, in order.
  const std::vector<JsonValue>& items() const { return items_; }
  std::vector<JsonValue>& items() { return items_; }
  void push_back(JsonValue v) { items_.push_back(std::move(v)); }

  // Object members, ascending byte order of keys. Direct mutation of
  // members() must keep that order and uniqueness.
  const std::vector<JsonMember>& members() const { return members_; }
  std::vector<JsonMember>& members() { return members_; }
  // Inserts or replaces; keeps the order.
  void insert(std::string key, JsonValue value);
  // Null when absent.
  const JsonValue* find(std::string_view key) const;

 private:
  explicit JsonValue(Kind k) noexcept;
  void move_from(JsonValue& o) noexcept;
  void release_children() noexcept;

  Kind kind_ = Kind::Null;
  union {
    bool b_;
    std::uint64_t u_ = 0;
    std::int64_t i_;
    double d_;
  };
  std::string str_;
  std::vector<JsonValue> items_;
  std::vector<JsonMember> members_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Defined here, where JsonMember is complete.
inline JsonValue::JsonValue() noexcept = default;
inline JsonValue::JsonValue(Kind k) noexcept : kind_(k) {}
inline void JsonValue::move_from(JsonValue& o) noexcept {
  kind_ = o.kind_;
  u_ = o.u_;
  str_ = std::move(o.str_);
  items_ = std::move(o.items_);
  members_ = std::move(o.members_);
  o.kind_ = Kind::Null;
}
inline JsonValue::JsonValue(JsonValue&& other) noexcept { move_from(other); }
inline JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    JsonValue old(std::move(*this));
    move_from(other);
  }
  return *this;
}
inline JsonValue::~JsonValue() {
  if (!items_.empty() || !members_.empty()) release_children();
}

}  // namespace talvern::serialize
