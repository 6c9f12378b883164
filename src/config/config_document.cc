// Reading the configuration document: a typed pull reader over the shared
// JSON tokenizer. Each record is read in its object form (keys) or its
// positional form (values in declared field order); unknown keys are skipped
// whatever their shape.
//
// The reader recurses only along the document's fixed shape (root -> rule
// list -> rule -> spec), so its depth never depends on the input; values of
// unknown keys are consumed by the tokenizer's own skip, which keeps an
// explicit stack.
//
// When asked for a reason, the reader keeps the path of the value it is
// reading (`maskingRules[2].spec.maskChar`) and words the first rejection
// against it. Asking changes no verdict: every rejection site is the same
// either way, only a message is added.
#include "config/config_document.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "json/tokenizer.h"

namespace talvern::config {
namespace {

using json::Token;

constexpr std::array<std::string_view, 6> kRootFields = {
    "sensitiveFields", "redactPatterns", "maskingRules", "maxDepth", "maxStringLength", "sanitize"};
constexpr std::array<std::string_view, 3> kRuleFields = {"pattern", "flags", "spec"};
constexpr std::array<std::string_view, 7> kSpecFields = {
    "redact", "unmaskStart", "unmaskEnd", "scope", "keepAfter", "maskChar", "preserveLength"};

class DocumentReader {
 public:
  DocumentReader(std::string_view text, std::string* reason) : text_(text), tok_(text), reason_(reason) {}

  std::optional<FastSerializeConfig> read() {
    FastSerializeConfig doc;
    const Token first = tok_.next();
    if (first != Token::ObjectBegin && first != Token::ArrayBegin) {
      if (first != Token::Error) return reject("the document must be a JSON object or array"), std::nullopt;
      if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) return reject("the document is empty"), std::nullopt;
      return syntax_error(), std::nullopt;
    }
    if (!read_root(first, doc)) return std::nullopt;
    // Only whitespace may follow the root; the tokenizer reports End then.
    if (tok_.next() != Token::End) {
      return reject("unexpected text after the document at byte " + std::to_string(tok_.offset())), std::nullopt;
    }
    return doc;
  }

 private:
  // Records the first rejection's reason, prefixed with the current path.
  // Always false, so that a rejection site reads `return reject(...)`.
  bool reject(std::string_view message) {
    if (reason_ && reason_->empty()) {
      *reason_ = path_;
      if (!path_.empty()) *reason_ += ": ";
      *reason_ += message;
    }
    return false;
  }
  bool syntax_error() {
    if (reason_ && reason_->empty()) *reason_ = "invalid JSON at byte " + std::to_string(tok_.offset());
    return false;
  }
  // A value of the wrong type, unless the text is not JSON there at all.
  bool wrong_type(Token t, std::string_view expected) {
    return t == Token::Error ? syntax_error() : reject(expected);
  }

  // Path segments are pushed only when a reason is wanted; each push
  // answers the length to restore.
  std::size_t push_field(std::string_view name) {
    const std::size_t mark = path_.size();
    if (reason_) {
      if (!path_.empty()) path_ += '.';
      path_ += name;
    }
    return mark;
  }
  std::size_t push_index(std::size_t i) {
    const std::size_t mark = path_.size();
    if (reason_) {
      path_ += '[';
      path_ += std::to_string(i);
      path_ += ']';
    }
    return mark;
  }
  void pop(std::size_t mark) { path_.resize(mark); }

  // Reads one record starting at `first`, in either form, calling
  // read_field(index, first_token_of_value) for each field present.
  // Answers the set of fields seen (bit i for field i), or nullopt on a
  // rejection. Fields not seen keep whatever the caller preset.
  template <std::size_t N, typename ReadField>
  std::optional<std::uint32_t> read_record(Token first, const std::array<std::string_view, N>& names,
                                           ReadField&& read_field) {
    static_assert(N < 32);
    std::uint32_t seen = 0;
    if (first == Token::ObjectBegin) {
      for (;;) {
        Token t = tok_.next();
        if (t == Token::ObjectEnd) return seen;
        if (t != Token::Key) return syntax_error(), std::nullopt;
        // The key text is only valid until the next token, so match it now.
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
          if (tok_.string() == names[i]) {
            index = i;
            break;
          }
        }
        Token value = tok_.next();
        if (value == Token::Error) return syntax_error(), std::nullopt;
        if (index == N) {
          if (!tok_.skip_value()) return syntax_error(), std::nullopt;
          continue;
        }
        const std::size_t mark = push_field(names[index]);
        const std::uint32_t bit = std::uint32_t{1} << index;
        if (seen & bit) return reject("given more than once"), std::nullopt;  // a known key given twice
        seen |= bit;
        if (!read_field(index, value)) return std::nullopt;
        pop(mark);
      }
    }
    if (first == Token::ArrayBegin) {
      for (std::size_t i = 0;; ++i) {
        Token t = tok_.next();
        if (t == Token::ArrayEnd) return seen;
        if (t == Token::Error) return syntax_error(), std::nullopt;
        if (i == N) {  // more values than the record has fields
          return reject("more than " + std::to_string(N) + " values in the positional form"), std::nullopt;
        }
        const std::size_t mark = push_field(names[i]);
        seen |= std::uint32_t{1} << i;
        if (!read_field(i, t)) return std::nullopt;
        pop(mark);
      }
    }
    return std::nullopt;
  }

  bool read_root(Token first, FastSerializeConfig& doc) {
    return read_record(first, kRootFields, [&](std::size_t field, Token t) {
             switch (field) {
               case 0: return read_string_list(t, doc.sensitiveFields);
               case 1: return read_string_list(t, doc.redactPatterns);
               case 2: return read_rule_list(t, doc.maskingRules);
               case 3: {
                 std::uint64_t v = 0;
                 if (!read_u64(t, std::numeric_limits<std::uint32_t>::max(), v)) return false;
                 doc.maxDepth = static_cast<std::uint32_t>(v);
                 return true;
               }
               case 4: return read_u64(t, std::numeric_limits<std::uint64_t>::max(), doc.maxStringLength);
               default: return read_bool(t, doc.sanitize);
             }
           })
        .has_value();
  }

  bool read_rule_list(Token first, std::vector<MaskRuleConfig>& rules) {
    if (first != Token::ArrayBegin) return wrong_type(first, "expected an array of masking rules");
    for (;;) {
      Token t = tok_.next();
      if (t == Token::ArrayEnd) return true;
      MaskRuleConfig rule;
      const std::size_t mark = push_index(rules.size());
      if (!read_rule(t, rule)) return false;
      pop(mark);
      rules.push_back(std::move(rule));
    }
  }

  bool read_rule(Token first, MaskRuleConfig& rule) {
    if (first != Token::ObjectBegin && first != Token::ArrayBegin) {
      return wrong_type(first, "expected a masking rule (an object or an array)");
    }
    // `rule.spec` starts as the all-zero spec; a present `spec` replaces it.
    auto seen = read_record(first, kRuleFields, [&](std::size_t field, Token t) {
      switch (field) {
        case 0: return read_string(t, rule.pattern);
        case 1: return read_string(t, rule.flags);
        default: return read_spec(t, rule.spec);
      }
    });
    if (!seen) return false;
    if (!(*seen & 1u)) return reject("a masking rule needs a pattern");  // required in both forms
    return true;
  }

  bool read_spec(Token first, MaskSpec& spec) {
    if (first != Token::ObjectBegin && first != Token::ArrayBegin) {
      return wrong_type(first, "expected a spec (an object or an array)");
    }
    spec = MaskSpec{};  // the defaults of a spec that is present
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return read_record(first, kSpecFields, [&](std::size_t field, Token t) {
             switch (field) {
               case 0: return read_bool(t, spec.redact);
               case 1: return read_u64(t, kMax, spec.unmaskStart);
               case 2: return read_u64(t, kMax, spec.unmaskEnd);
               case 3: return read_optional_string(t, spec.scope);
               case 4: return read_optional_string(t, spec.keepAfter);
               case 5: return read_string(t, spec.maskChar);
               default: return read_bool(t, spec.preserveLength);
             }
           })
        .has_value();
  }

  bool read_string_list(Token first, std::vector<std::string>& out) {
    if (first != Token::ArrayBegin) return wrong_type(first, "expected an array of strings");
    for (;;) {
      Token t = tok_.next();
      if (t == Token::ArrayEnd) return true;
      if (t != Token::String) {
        const std::size_t mark = push_index(out.size());
        wrong_type(t, "expected a string");
        pop(mark);
        return false;
      }
      out.emplace_back(tok_.string());
    }
  }

  bool read_string(Token t, std::string& out) {
    if (t != Token::String) return wrong_type(t, "expected a string");
    out.assign(tok_.string());
    return true;
  }

  // null stands for absent here, and only here.
  bool read_optional_string(Token t, std::optional<std::string>& out) {
    if (t == Token::Null) {
      out.reset();
      return true;
    }
    if (t != Token::String) return wrong_type(t, "expected a string or null");
    out.emplace(tok_.string());
    return true;
  }

  // Plain decimal digits only: no sign, fraction or exponent, even when the
  // value would be a whole number in range.
  bool read_u64(Token t, std::uint64_t max, std::uint64_t& out) {
    auto v = t == Token::Number ? json::number_as_u64(tok_.number_text()) : std::nullopt;
    if (!v || *v > max) return wrong_type(t, "expected an integer from 0 to " + std::to_string(max));
    out = *v;
    return true;
  }

  bool read_bool(Token t, bool& out) {
    if (t == Token::True) {
      out = true;
      return true;
    }
    if (t == Token::False) {
      out = false;
      return true;
    }
    return wrong_type(t, "expected true or false");
  }

  std::string_view text_;
  json::Tokenizer tok_;
  std::string* reason_;
  std::string path_;
};

}  // namespace

std::optional<FastSerializeConfig> read_config_document(std::string_view text, std::string* reason) {
  return DocumentReader(text, reason).read();
}

}  // namespace talvern::config
