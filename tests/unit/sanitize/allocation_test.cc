// Heap use of the hot paths, counted through a replacement of the global
// allocation functions in this test binary.
#include <gtest/gtest.h>

#include <string>

#include "counting_allocator.h"
#include "fixtures.h"
#include "sanitize/field_masking.h"
#include "sanitize/string_sanitizer.h"

namespace talvern::sanitize {
namespace {

using talvern::counting::allocations_during;

// A 300-character string is past the inline buffer of std::string, so the assign must reach the
// heap. Without this check, a counter that never counts would let the zero expectations below
// pass.
TEST(Allocation, CounterSeesAllocations) {
  std::string s;
  EXPECT_EQ(allocations_during([&] { s.assign(300, 'a'); }), 1);
}

TEST(Allocation, UnchangedTextIsCopiedOnlyIntoTheResult) {
  const auto config = testing::make_config(300, true);
  const auto ctx = WalkContext::masked(config);
  const std::string text(300, 'a');
  std::string result;
  // The text is exactly as long as the limit of 300, so it is not cut. Moving the returned string
  // into result adds nothing to the count.
  EXPECT_EQ(allocations_during([&] { result = sanitize_string(ctx, text); }), 1);
  EXPECT_EQ(result, text);

  std::string out;
  EXPECT_EQ(allocations_during([&] { EXPECT_FALSE(sanitize_string_to(ctx, text, out)); }), 0);
  EXPECT_EQ(allocations_during([&] { EXPECT_FALSE(strip_ansi_to(text, out)); }), 0);
}

TEST(Allocation, CutTextIsBuiltOnce) {
  const auto config = testing::make_config(300, true);
  const std::string text(1000, 'a');
  std::string result;
  // The context is built inside the counted lambda, so it must not allocate either.
  EXPECT_EQ(allocations_during([&] { result = sanitize_string(WalkContext::masked(config), text); }), 1);
  EXPECT_EQ(result.size(), 300u);
}

TEST(Allocation, AsciiKeysAreClassifiedWithoutHeap) {
  auto config = testing::make_config(300, true);
  config.sensitiveFieldSet.insert("password");
  config.sensitiveFieldSet.insert("token");
  const auto ctx = WalkContext::masked(config);
  // Declared outside the lambda so that the kinds are checked after counting ends. The
  // 50-character key would need the heap if it were copied into a std::string.
  KeyClass plain, sensitive;
  EXPECT_EQ(allocations_during([&] {
              plain = classify_key(ctx, "a_rather_long_but_ordinary_key_name_of_some_record");
              sensitive = classify_key(ctx, "User_PASSWORD");
            }),
            0);
  EXPECT_EQ(plain.kind, KeyClass::Plain);
  EXPECT_EQ(sensitive.kind, KeyClass::Sensitive);
}

}  // namespace
}  // namespace talvern::sanitize
