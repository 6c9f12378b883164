// One compiled Regex searched from several threads at once must give every
// thread the same results as a single-threaded run (and, under
// ThreadSanitizer, show no data race).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "iterate.h"
#include "regex/regex.h"

namespace talvern::regex {
namespace {

TEST(RegexThreads, ConcurrentSearchesAgree) {
  auto re = Regex::compile("(?i)\\b(?:password|token)=\\S+|\\d{4}(?:[- ]?\\d{4}){3}|\\p{Greek}+");
  ASSERT_TRUE(re.ok());
  std::string hay;
  for (int i = 0; i < 400; ++i) {
    hay += "user=" + std::to_string(i) + " Token=abc" + std::to_string(i * 7) + " card 4111 1111 1111 " +
           std::to_string(1000 + i) + " \xCE\xB1\xCE\xB2\xCE\xB3 \xE2\x98\x83\n";
  }
  const auto expected_spans = testing::find_all(re.value(), hay);
  std::string expected_text;
  ASSERT_TRUE(re->replace_all(hay, "[REDACTED]", expected_text));
  ASSERT_EQ(expected_spans.size(), 1200u);

  constexpr int kThreads = 8;
  std::vector<int> agree(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      for (int round = 0; round < 5; ++round) {
        std::string out;
        ok = ok && re->is_match(hay) && re->replace_all(hay, "[REDACTED]", out) && out == expected_text &&
             testing::find_all(re.value(), hay) == expected_spans;
      }
      agree[t] = ok ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(agree[t], 1) << "thread " << t;
}

}  // namespace
}  // namespace talvern::regex
