// JsonValue's out-of-line parts: ordered insertion and the release of a
// tree's children, recursive to a fixed depth and iterative below it.
#include "serialize/json_value.h"

#include <algorithm>

namespace talvern::serialize {

void JsonValue::insert(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& m, const std::string& k) { return m.key < k; });
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members_.insert(it, JsonMember{std::move(key), std::move(value)});
  }
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const auto& ms = members();
  auto it = std::lower_bound(ms.begin(), ms.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it != ms.end() && it->key == key) return &it->value;
  return nullptr;
}

// Empties a container whose children may nest. Ordinary trees are shallow,
// so nested containers are emptied by recursion while `budget` lasts; a
// subtree still nested below that is handed to release_children, whose
// explicit stack has no depth limit. Either way every child is left without
// children before its own destructor runs, so destructors never recurse.
void JsonValue::free_children(int budget) noexcept {
  auto empty_child = [budget](JsonValue& c) {
    if (!c.has_children()) return;
    if (budget > 0) {
      c.free_children(budget - 1);
    } else {
      c.release_children();
    }
  };
  if (kind_ == Kind::Array) {
    for (JsonValue& item : items_) empty_child(item);
    items_.clear();
  } else {
    for (JsonMember& m : members_) empty_child(m.value);
    members_.clear();
  }
}

// Children are moved onto an explicit stack and released one by one, each
// after its own children have been moved off.
void JsonValue::release_children() noexcept {
  std::vector<JsonValue> stack;
  auto take = [&stack](JsonValue& v) {
    if (v.kind_ == Kind::Array) {
      for (auto& item : v.items_) {
        if (item.has_children()) stack.push_back(std::move(item));
      }
      v.items_.clear();
    } else if (v.kind_ == Kind::Object) {
      for (auto& m : v.members_) {
        if (m.value.has_children()) stack.push_back(std::move(m.value));
      }
      v.members_.clear();
    }
  };
  try {
    take(*this);
    while (!stack.empty()) {
      JsonValue v(std::move(stack.back()));
      stack.pop_back();
      take(v);
    }
  } catch (...) {
    // Out of memory while growing the stack: what is left is destroyed by
    // the ordinary destructors below.
  }
  if (kind_ == Kind::Array) {
    items_.clear();
  } else if (kind_ == Kind::Object) {
    members_.clear();
  }
}

}  // namespace talvern::serialize
