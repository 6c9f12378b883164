// The end of a walked container: member order, duplicates and the markers
// of the container caps.
#include "serialize/walked_containers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "serialize/record.h"

namespace talvern::serialize {
namespace {

// Stable, by key bytes. Small objects (the usual case) are sorted in
// place by insertion, which needs no scratch buffer.
void sort_members(std::vector<JsonMember>& members) {
  const auto by_key = [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; };
  if (members.size() > 32) {
    std::stable_sort(members.begin(), members.end(), by_key);
    return;
  }
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!by_key(members[i], members[i - 1])) continue;
    JsonMember m = std::move(members[i]);
    std::size_t j = i;
    for (; j > 0 && by_key(m, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
    members[j] = std::move(m);
  }
}

void dedupe_keep_last(std::vector<JsonMember>& members) {
  std::vector<JsonMember> out;
  out.reserve(members.size());
  for (auto& m : members) {
    if (!out.empty() && out.back().key == m.key) {
      out.back().value = std::move(m.value);
    } else {
      out.push_back(std::move(m));
    }
  }
  members = std::move(out);
}

}  // namespace

void finish_walked_object(JsonValue& object, std::uint32_t name_count) {
  auto& members = object.members();
  // Names arrive in host order; the tree keeps byte order.
  sort_members(members);
  const bool duplicates =
      std::adjacent_find(members.begin(), members.end(), [](const JsonMember& a, const JsonMember& b) {
        return a.key == b.key;
      }) != members.end();
  if (duplicates) dedupe_keep_last(members);
  if (name_count > MAX_OBJECT_KEYS) {
    object.insert("_truncated", JsonValue::string(std::to_string(name_count - MAX_OBJECT_KEYS) + " keys omitted"));
  }
}

void finish_walked_array(JsonValue& array, std::uint32_t length) {
  if (length <= MAX_ARRAY_ITEMS) return;
  std::string marker = "[";
  marker += std::to_string(length - MAX_ARRAY_ITEMS);
  marker += " items omitted]";
  array.push_back(JsonValue::string(std::move(marker)));
}

}  // namespace talvern::serialize
