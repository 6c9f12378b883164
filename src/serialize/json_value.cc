// JsonValue's out-of-line parts: ordered insertion and the non-recursive
// release of deep trees.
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
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

// Children are moved onto an explicit stack and released one by one, each
// after its own children have been moved off, so no destructor recurses.
void JsonValue::release_children() noexcept {
  std::vector<JsonValue> stack;
  auto take = [&stack](JsonValue& v) {
    for (auto& item : v.items_) stack.push_back(std::move(item));
    for (auto& m : v.members_) stack.push_back(std::move(m.value));
    v.items_.clear();
    v.members_.clear();
  };
  try {
    take(*this);
    while (!stack.empty()) {
      JsonValue v(std::move(stack.back()));
      stack.pop_back();
      take(v);
    }
  } catch (...) {
    // Out of memory while growing the stack: fall back to ordinary
    // destruction of what is left.
  }
  items_.clear();
  members_.clear();
}

}  // namespace talvern::serialize
