// JsonValue: the in-memory JSON tree of one call's metadata and record.
// Three number kinds (unsigned 64-bit, negative signed 64-bit, finite double);
// object keys unique and kept in ascending byte order, inserting an existing
// key replaces its value. Move-only: copying a tree is never needed, and the
// destructor releases any depth of nesting without unbounded recursion.
//
// A node holds only its own kind's payload (40 bytes on 64-bit targets), so
// moving a node touches one member and a tree costs one allocation per
// container and per string longer than the small-string buffer.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvern::serialize {

struct JsonMember;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };

  JsonValue() noexcept : u_(0) {}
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
  static JsonValue string(std::string s) noexcept;
  static JsonValue array() noexcept;
  static JsonValue object() noexcept;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_string() const { return kind_ == Kind::String; }

  bool as_bool() const { return b_; }
  std::uint64_t as_uint() const { return u_; }
  std::int64_t as_int() const { return i_; }
  double as_double() const { return d_; }
  // Only on a string.
  const std::string& as_string() const { return str_; }
  std::string& as_string() { return str_; }

  // Array elements, in order. The const form reads as empty on any other
  // kind; the mutable form is only for arrays.
  const std::vector<JsonValue>& items() const;
  std::vector<JsonValue>& items() { return items_; }
  void push_back(JsonValue v) { items_.push_back(std::move(v)); }

  // Object members, ascending byte order of keys. Direct mutation of
  // members() must keep that order and uniqueness. As with items(), the
  // const form reads as empty on any other kind; the mutable one is only
  // for objects.
  const std::vector<JsonMember>& members() const;
  std::vector<JsonMember>& members() { return members_; }
  // Inserts or replaces; keeps the order.
  void insert(std::string key, JsonValue value);
  // Null when absent.
  const JsonValue* find(std::string_view key) const;

 private:
  explicit JsonValue(Kind k) noexcept : kind_(k), u_(0) {}
  void move_from(JsonValue& o) noexcept;
  void destroy() noexcept;
  bool has_children() const noexcept;
  void free_children(int budget) noexcept;
  void release_children() noexcept;

  Kind kind_ = Kind::Null;
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double d_;
    std::string str_;
    std::vector<JsonValue> items_;
    std::vector<JsonMember> members_;
  };
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Defined here, where JsonMember is complete.
inline JsonValue JsonValue::string(std::string s) noexcept {
  JsonValue v;
  ::new (&v.str_) std::string(std::move(s));
  v.kind_ = Kind::String;
  return v;
}
inline JsonValue JsonValue::array() noexcept {
  JsonValue v;
  ::new (&v.items_) std::vector<JsonValue>();
  v.kind_ = Kind::Array;
  return v;
}
inline JsonValue JsonValue::object() noexcept {
  JsonValue v;
  ::new (&v.members_) std::vector<JsonMember>();
  v.kind_ = Kind::Object;
  return v;
}
// The source is left null.
inline void JsonValue::move_from(JsonValue& o) noexcept {
  switch (o.kind_) {
    case Kind::String:
      ::new (&str_) std::string(std::move(o.str_));
      o.str_.~basic_string();
      break;
    case Kind::Array:
      ::new (&items_) std::vector<JsonValue>(std::move(o.items_));
      o.items_.~vector();
      break;
    case Kind::Object:
      ::new (&members_) std::vector<JsonMember>(std::move(o.members_));
      o.members_.~vector();
      break;
    default:
      u_ = o.u_;
      break;
  }
  kind_ = o.kind_;
  o.kind_ = Kind::Null;
  o.u_ = 0;
}
inline JsonValue::JsonValue(JsonValue&& other) noexcept { move_from(other); }
inline JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    destroy();
    move_from(other);
  }
  return *this;
}
inline bool JsonValue::has_children() const noexcept {
  return (kind_ == Kind::Array && !items_.empty()) || (kind_ == Kind::Object && !members_.empty());
}
inline void JsonValue::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      str_.~basic_string();
      break;
    case Kind::Array:
    case Kind::Object:
      if (has_children()) free_children(32);
      if (kind_ == Kind::Array) {
        items_.~vector();
      } else {
        members_.~vector();
      }
      break;
    default:
      break;
  }
  kind_ = Kind::Null;
}
inline JsonValue::~JsonValue() { destroy(); }
inline const std::vector<JsonValue>& JsonValue::items() const {
  static const std::vector<JsonValue> empty;
  return kind_ == Kind::Array ? items_ : empty;
}
inline const std::vector<JsonMember>& JsonValue::members() const {
  static const std::vector<JsonMember> empty;
  return kind_ == Kind::Object ? members_ : empty;
}

}  // namespace talvern::serialize
