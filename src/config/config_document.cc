// Reading the configuration document: a typed pull reader over the shared
// JSON tokenizer. Each record is read in its object form (keys) or its
// positional form (values in declared field order); unknown keys are skipped
// whatever their shape.
//
// The reader recurses only along the document's fixed shape (root -> rule
// list -> rule -> spec), so its depth never depends on the input; values of
// unknown keys are consumed by the tokenizer's own skip, which keeps an
// explicit stack.
#include "config/config_document.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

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
  explicit DocumentReader(std::string_view text) : tok_(text) {}

  std::optional<FastSerializeConfig> read() {
    FastSerializeConfig doc;
    if (!read_root(tok_.next(), doc)) return std::nullopt;
    // Only whitespace may follow the root; the tokenizer reports End then.
    if (tok_.next() != Token::End) return std::nullopt;
    return doc;
  }

 private:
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
        if (t != Token::Key) return std::nullopt;
        // The key text is only valid until the next token, so match it now.
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
          if (tok_.string() == names[i]) {
            index = i;
            break;
          }
        }
        Token value = tok_.next();
        if (value == Token::Error) return std::nullopt;
        if (index == N) {
          if (!tok_.skip_value()) return std::nullopt;
          continue;
        }
        const std::uint32_t bit = std::uint32_t{1} << index;
        if (seen & bit) return std::nullopt;  // a known key given twice
        seen |= bit;
        if (!read_field(index, value)) return std::nullopt;
      }
    }
    if (first == Token::ArrayBegin) {
      for (std::size_t i = 0;; ++i) {
        Token t = tok_.next();
        if (t == Token::ArrayEnd) return seen;
        if (i == N) return std::nullopt;  // more values than the record has fields
        seen |= std::uint32_t{1} << i;
        if (!read_field(i, t)) return std::nullopt;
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
    if (first != Token::ArrayBegin) return false;
    for (;;) {
      Token t = tok_.next();
      if (t == Token::ArrayEnd) return true;
      MaskRuleConfig rule;
      if (!read_rule(t, rule)) return false;
      rules.push_back(std::move(rule));
    }
  }

  bool read_rule(Token first, MaskRuleConfig& rule) {
    // `rule.spec` starts as the all-zero spec; a present `spec` replaces it.
    auto seen = read_record(first, kRuleFields, [&](std::size_t field, Token t) {
      switch (field) {
        case 0: return read_string(t, rule.pattern);
        case 1: return read_string(t, rule.flags);
        default: return read_spec(t, rule.spec);
      }
    });
    return seen && (*seen & 1u);  // `pattern` is required in both forms
  }

  bool read_spec(Token first, MaskSpec& spec) {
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
    if (first != Token::ArrayBegin) return false;
    for (;;) {
      Token t = tok_.next();
      if (t == Token::ArrayEnd) return true;
      if (t != Token::String) return false;
      out.emplace_back(tok_.string());
    }
  }

  bool read_string(Token t, std::string& out) {
    if (t != Token::String) return false;
    out.assign(tok_.string());
    return true;
  }

  // null stands for absent here, and only here.
  bool read_optional_string(Token t, std::optional<std::string>& out) {
    if (t == Token::Null) {
      out.reset();
      return true;
    }
    if (t != Token::String) return false;
    out.emplace(tok_.string());
    return true;
  }

  // Plain decimal digits only: no sign, fraction or exponent, even when the
  // value would be a whole number in range.
  bool read_u64(Token t, std::uint64_t max, std::uint64_t& out) {
    if (t != Token::Number) return false;
    auto v = json::number_as_u64(tok_.number_text());
    if (!v || *v > max) return false;
    out = *v;
    return true;
  }

  static bool read_bool(Token t, bool& out) {
    if (t == Token::True) {
      out = true;
      return true;
    }
    if (t == Token::False) {
      out = false;
      return true;
    }
    return false;
  }

  json::Tokenizer tok_;
};

}  // namespace

std::optional<FastSerializeConfig> read_config_document(std::string_view text) {
  return DocumentReader(text).read();
}

}  // namespace talvern::config
