// The per-thread key class cache: same answers as classify_key, never an
// answer of one configuration record under another, and no sharing between
// threads.
#include "sanitize/key_class_cache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

namespace talvern::sanitize {
namespace {

using testing::add_rule;
using testing::make_config;
using testing::spec;

void expect_same_as_classify_key(const WalkContext& ctx, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const KeyClass want = classify_key(ctx, key);
    const KeyClass got = cached_key_class(ctx, key);
    EXPECT_EQ(got.kind, want.kind) << ::testing::PrintToString(key);
    EXPECT_EQ(got.rule, want.rule) << ::testing::PrintToString(key);
  }
}

// Keys of every class, each side of the longest remembered length, with
// zero bytes and non-ASCII text; and far more of them than the table holds,
// so entries are displaced and made again.
std::vector<std::string> mixed_keys() {
  std::vector<std::string> keys = {"", "card", "CARD_no", "phone", "x_phone", "Secret",
                                   std::string("se\0cret", 7), std::string("card\0", 5),
                                   "\xc5\x9e" "ECRET", "S\xc3\x89" "CRET"};
  for (std::size_t n : {49u, 50u, 51u, 80u}) {
    keys.push_back(std::string(n - 6, 'k') + "secret");
    keys.push_back(std::string(n - 6, 'k') + "secre_");
    keys.push_back(std::string(n - 5, 'k') + "phone");
  }
  for (int i = 0; i < 5000; ++i) keys.push_back("field_" + std::to_string(i) + (i % 3 ? "" : "_secret"));
  return keys;
}

config::CompiledConfig rules_and_names() {
  auto c = make_config(300, true);
  c.sensitiveFieldSet.insert("secret");
  EXPECT_TRUE(add_rule(c, "(?i)card", spec(0, 4)));
  EXPECT_TRUE(add_rule(c, "phone$", spec(0, 0)));
  return c;
}

TEST(KeyClassCacheLookup, AgreesWithClassifyKeyOverRepeatedCalls) {
  const auto config = rules_and_names();
  const auto ctx = WalkContext::masked(config);
  const auto keys = mixed_keys();
  for (int round = 0; round < 3; ++round) expect_same_as_classify_key(ctx, keys);
  // The raw line's context classifies nothing.
  const auto raw = WalkContext::raw(config);
  for (const char* key : {"card", "secret", "phone"}) EXPECT_EQ(cached_key_class(raw, key).kind, KeyClass::Plain);
}

// Answers stay with the context they were made under: two records used in
// turn, a record changed in place, and a record built where an earlier one
// lived with the same shape.
TEST(KeyClassCacheLookup, NeverAnswersForAnotherContext) {
  auto a = make_config(300, true);
  a.sensitiveFieldSet.insert("token");
  auto b = make_config(300, true);
  ASSERT_TRUE(add_rule(b, "token", spec(0, 0)));
  const auto ctx_a = WalkContext::masked(a);
  const auto ctx_b = WalkContext::masked(b);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(cached_key_class(ctx_a, "token").kind, KeyClass::Sensitive);
    EXPECT_EQ(cached_key_class(ctx_b, "token").kind, KeyClass::Rule);
    EXPECT_EQ(cached_key_class(ctx_b, "token").rule, &b.compiledMaskingRules[0]);
  }

  a.sanitize = false;
  EXPECT_EQ(cached_key_class(WalkContext::masked(a), "token").kind, KeyClass::Plain);
  a.sanitize = true;
  a.sensitiveFieldSet.insert("id");
  EXPECT_EQ(cached_key_class(WalkContext::masked(a), "user_id").kind, KeyClass::Sensitive);

  std::optional<config::CompiledConfig> slot;
  slot.emplace(make_config(300, true)).sensitiveFieldSet.insert("alpha");
  EXPECT_EQ(cached_key_class(WalkContext::masked(*slot), "alpha").kind, KeyClass::Sensitive);
  slot.reset();
  slot.emplace(make_config(300, true)).sensitiveFieldSet.insert("beta");
  EXPECT_EQ(cached_key_class(WalkContext::masked(*slot), "alpha").kind, KeyClass::Plain);
  EXPECT_EQ(cached_key_class(WalkContext::masked(*slot), "beta").kind, KeyClass::Sensitive);
}

// Threads with their own records and the same keys: every thread keeps its
// own answers (the table is per thread, so nothing here may race).
TEST(KeyClassCacheThreads, EachThreadKeepsItsOwnAnswers) {
  const auto shared = rules_and_names();
  const auto keys = mixed_keys();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto own = make_config(300, true);
      own.sensitiveFieldSet.insert(t % 2 ? "field_1" : "card");
      for (int round = 0; round < 2; ++round) {
        expect_same_as_classify_key(WalkContext::masked(shared), keys);
        expect_same_as_classify_key(WalkContext::masked(own), keys);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace talvern::sanitize
