// The metadata JSON reader: White_Space trimming, then an iterative tree
// build over the strict tokenizer with the nesting limit, the three number
// kinds and last-duplicate-wins objects.
#include "serialize/metadata_reader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json/tokenizer.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace talvern::serialize {
namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Strips White_Space code points from both ends. Bytes that do not decode
// stop the trim on their side; the parse then rejects them.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto b = static_cast<unsigned char>(s[begin]);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      ++begin;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(s, begin, cp);
    if (len == 0 || !unicode::is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      --end;
      continue;
    }
    // Back up to the lead byte of the last sequence (at most four bytes).
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && utf8::is_continuation(static_cast<unsigned char>(s[lead]))) {
      --lead;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(s, lead, cp);
    if (len == 0 || lead + len != end || !unicode::is_white_space(cp)) break;
    end = lead;
  }
  return s.substr(begin, end - begin);
}

std::optional<JsonValue> read_number(std::string_view text) {
  if (text[0] != '-') {
    if (auto u = json::number_as_u64(text)) return JsonValue::uint(*u);
  } else if (auto i = json::number_as_negative_i64(text)) {
    return JsonValue::int64(*i);
  }
  if (auto d = json::number_as_double(text)) return JsonValue::number(*d);
  return std::nullopt;
}

// Puts collected members into ascending byte order of keys; of repeated
// keys only the last one read stays. Sorting once at the end beats a sorted
// insert per member for anything but tiny objects.
void finish_object(std::vector<JsonMember>& members) {
  auto by_key = [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; };
  const bool strictly_sorted =
      std::adjacent_find(members.begin(), members.end(),
                         [](const JsonMember& a, const JsonMember& b) { return !(a.key < b.key); }) ==
      members.end();
  if (strictly_sorted) return;
  std::stable_sort(members.begin(), members.end(), by_key);
  // Within each run of equal keys, keep the last (the latest in the text).
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
}

struct Frame {
  JsonValue container;
  std::string key;  // the member whose value is being read (objects only)
};

std::optional<JsonValue> parse(std::string_view text) {
  json::Tokenizer tok(text);
  std::vector<Frame> stack;
  std::optional<JsonValue> root;

  // Hands a complete value to the container being read, or makes it the root.
  auto attach = [&](JsonValue v) {
    if (stack.empty()) {
      root = std::move(v);
      return;
    }
    Frame& top = stack.back();
    if (top.container.is_array()) {
      top.container.push_back(std::move(v));
    } else {
      top.container.members().push_back(JsonMember{std::move(top.key), std::move(v)});
    }
  };

  for (;;) {
    const json::Token token = tok.next();
    switch (token) {
      case json::Token::ObjectBegin:
      case json::Token::ArrayBegin:
        // The 128th open container rejects the text before anything deeper
        // is read, so the build never holds more than 127 frames.
        if (tok.depth() > MAX_METADATA_NESTING) return std::nullopt;
        stack.push_back(Frame{token == json::Token::ObjectBegin ? JsonValue::object() : JsonValue::array(), {}});
        break;
      case json::Token::ObjectEnd:
      case json::Token::ArrayEnd: {
        JsonValue done = std::move(stack.back().container);
        stack.pop_back();
        if (done.is_object()) finish_object(done.members());
        attach(std::move(done));
        break;
      }
      case json::Token::Key:
        stack.back().key.assign(tok.string());
        break;
      case json::Token::String:
        attach(JsonValue::string(std::string(tok.string())));
        break;
      case json::Token::Number: {
        auto v = read_number(tok.number_text());
        if (!v) return std::nullopt;
        attach(std::move(*v));
        break;
      }
      case json::Token::True:
        attach(JsonValue::boolean(true));
        break;
      case json::Token::False:
        attach(JsonValue::boolean(false));
        break;
      case json::Token::Null:
        attach(JsonValue::null());
        break;
      case json::Token::End:
        return root;
      case json::Token::Error:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<JsonValue> read_metadata_json(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed == "null") return JsonValue::null();
  return parse(trimmed);
}

}  // namespace talvern::serialize
