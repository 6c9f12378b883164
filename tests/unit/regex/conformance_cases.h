// Test helper: the cases of the public find conformance file, read with
// just enough JSON for its lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex.h"
#include "unicode/utf8.h"

namespace talvern::regex::testing {

// Just enough JSON for one conformance line: an object of strings,
// booleans, integers and arrays of integer pairs.
struct Case {
  std::string name, pattern, haystack;
  std::vector<Span> matches;
  // An absent limit means that the number of matches is not capped, which is different from a
  // limit of 0.
  std::optional<std::size_t> limit;
  bool anchored = false;
  // The defaults stand for keys that a line leaves out, so a pattern is expected to compile unless
  // its line says otherwise.
  bool compiles = true;
};

// A single forward pass with one cursor. The helpers return false on a mismatch without always
// restoring the cursor, so a reader is finished once read() has failed. It holds only a view, and
// the line must outlive it.
class LineReader {
 public:
  explicit LineReader(std::string_view s) : s_(s) {}

  bool read(Case& c) {
    ws();
    if (!eat('{')) return false;
    for (;;) {
      ws();
      std::string key;
      if (!string(key)) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      if (key == "name" || key == "pattern" || key == "haystack") {
        std::string& dst = key == "name" ? c.name : key == "pattern" ? c.pattern : c.haystack;
        if (!string(dst)) return false;
      } else if (key == "anchored" || key == "compiles") {
        bool v = false;
        if (!boolean(v)) return false;
        (key == "anchored" ? c.anchored : c.compiles) = v;
      } else if (key == "limit") {
        std::size_t v = 0;
        if (!number(v)) return false;
        c.limit = v;
      } else if (key == "matches") {
        if (!spans(c.matches)) return false;
      } else {
        // An unknown key fails the line, so a field added to the file cannot be ignored unnoticed.
        return false;
      }
      ws();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool hex4(std::uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      // Each digit shifts the earlier ones up by four bits: `00e9` passes through 0, 0 and 0xE to
      // 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    return true;
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    out.clear();
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t v = 0;
          if (!hex4(v)) return false;
          if (v >= 0xD800 && v <= 0xDBFF) {
            std::uint32_t lo = 0;
            // A high surrogate is accepted only with an escaped low one straight after it.
            if (!eat('\\') || !eat('u') || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8::encode(v, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool boolean(bool& v) {
    // substr() shortens the piece at the end of the line, so a cut word simply compares unequal.
    if (s_.substr(i_, 4) == "true") return i_ += 4, v = true, true;
    if (s_.substr(i_, 5) == "false") return i_ += 5, v = false, true;
    return false;
  }
  bool number(std::size_t& v) {
    const std::size_t begin = i_;
    v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') v = v * 10 + (s_[i_++] - '0');
    // Success means at least one digit was read. Signs and fractions are not consumed, so the
    // caller fails on them at its next expected character.
    return i_ > begin;
  }
  bool spans(std::vector<Span>& out) {
    if (!eat('[')) return false;
    ws();
    // This is the only place where an empty list is accepted. After a comma another pair must
    // follow, so `[[0,3],]` fails.
    if (eat(']')) return true;
    for (;;) {
      ws();
      Span sp{};
      if (!eat('[')) return false;
      ws();
      if (!number(sp.start)) return false;
      ws();
      if (!eat(',')) return false;
      ws();
      if (!number(sp.end)) return false;
      ws();
      if (!eat(']')) return false;
      out.push_back(sp);
      ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }
  std::string_view s_;
  // Index of the next unread byte. It never passes the end of the line, which substr() in
  // boolean() needs, as it throws beyond that.
  std::size_t i_ = 0;
};

// Every case of the file, in order; empty when the file cannot be read
// or a line cannot be parsed (`ok` tells which).
inline std::vector<Case> load_find_cases(bool& ok) {
  std::vector<Case> out;
  ok = false;
  std::ifstream in(std::string(TALVERN_SHARED_DIR) + "/conformance/regex/find.jsonl");
  if (!in) return out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Case c;
    // One bad line discards the cases already read, and `ok` is still false, so a caller cannot
    // mistake part of the file for the whole.
    if (!LineReader(line).read(c)) return {};
    out.push_back(std::move(c));
  }
  ok = true;
  return out;
}

}  // namespace talvern::regex::testing
