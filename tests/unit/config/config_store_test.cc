// The configuration slot: fallback before installation, rejected first calls,
// confirmation by text once installed (without reading the document again),
// and racing installers.
//
// A configuration installs once per process, so every scenario runs in a
// process of its own (fresh_process.h).
#include "config/config_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store_testing.h"
#include "fresh_process.h"

namespace talvern::config {
namespace {

using talvern::unit::in_fresh_process;

bool is_fallback(const CompiledConfig& c) {
  return c.maxStringLength == 0 && c.maxDepth == 0 && !c.sanitize && c.sensitiveFields.empty() &&
         c.redactPatterns.empty() && c.maskingRules.empty() && c.compiledRedactPatterns.empty() &&
         c.compiledMaskingRules.empty() && c.configText.empty() && c.sensitiveFieldSet.empty();
}

TEST(ConfigStore, FallbackUntilInstalledThenTheInstalledRecord) {
  in_fresh_process([] {
    const CompiledConfig& before = current_config();
    SCENARIO_CHECK(is_fallback(before));
    SCENARIO_CHECK(&current_config() == &before);  // built once

    SCENARIO_CHECK(configure_native("{}"));
    const CompiledConfig& after = current_config();
    SCENARIO_CHECK(&after != &before);
    SCENARIO_CHECK(after.maxStringLength == 300 && after.maxDepth == 10 && after.sanitize);
    SCENARIO_CHECK(after.configText == "{}");
    SCENARIO_CHECK(is_fallback(before));  // the fallback itself never changes
    return 0;
  });
}

TEST(ConfigStore, InstalledConfigurationIsOnlyConfirmedByTextAndNeverReread) {
  in_fresh_process([] {
    SCENARIO_CHECK(configure_native("{}"));
    const CompiledConfig* installed = &current_config();
    const auto reads = testing::document_reads();

    SCENARIO_CHECK(configure_native("{}"));
    // Same document, other bytes; another valid document; invalid texts.
    for (const char* other : {"{ }", "[]", "{}\n", "{\"maxDepth\": 3}", "{", ""}) {
      SCENARIO_CHECK(!configure_native(other));
    }
    SCENARIO_CHECK(!configure_native(std::string("{}\0", 3)));
    SCENARIO_CHECK(configure_native("{}"));

    SCENARIO_CHECK(testing::document_reads() == reads);  // no call went past the comparison
    SCENARIO_CHECK(&current_config() == installed);
    SCENARIO_CHECK(current_config().maxDepth == 10);
    return 0;
  });
}

TEST(ConfigStore, RejectedFirstCallsLeaveTheSlotEmpty) {
  in_fresh_process([] {
    SCENARIO_CHECK(!configure_native("{"));
    SCENARIO_CHECK(!configure_native(R"j({"redactPatterns": ["("]})j"));
    SCENARIO_CHECK(!configure_native(R"j({"maskingRules": [{"pattern": "(?=x)"}]})j"));
    SCENARIO_CHECK(is_fallback(current_config()));

    SCENARIO_CHECK(configure_native(R"({"maxDepth": 3})"));
    SCENARIO_CHECK(current_config().maxDepth == 3);
    SCENARIO_CHECK(!configure_native("{}"));
    return 0;
  });
}

// Threads released together, each installing its own valid text: exactly one
// wins, and every thread, once its call returns, reads the winner's record.
int race_once() {
  constexpr int kThreads = 8;
  std::vector<std::string> texts;
  for (int i = 0; i < kThreads; ++i) texts.push_back("{\"maxDepth\": " + std::to_string(i + 1) + "}");
  std::vector<int> answered(kThreads, -1);
  std::vector<std::uint32_t> seen_depth(kThreads, 0);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answered[i] = configure_native(texts[i]) ? 1 : 0;
      seen_depth[i] = current_config().maxDepth;
    });
  }
  for (auto& t : threads) t.join();

  int winners = 0;
  int winner = -1;
  for (int i = 0; i < kThreads; ++i) {
    if (answered[i] == 1) {
      ++winners;
      winner = i;
    }
  }
  SCENARIO_CHECK(winners == 1);
  for (int i = 0; i < kThreads; ++i) SCENARIO_CHECK(seen_depth[i] == static_cast<std::uint32_t>(winner + 1));
  SCENARIO_CHECK(current_config().configText == texts[winner]);
  return 0;
}

TEST(ConfigStore, RacingInstallersHaveExactlyOneWinner) {
  for (int trial = 0; trial < 20; ++trial) in_fresh_process(race_once);
}

// Readers running through an installation see either the whole fallback or
// the whole installed record (run under the thread sanitizer to check the
// ordering, not just the values).
TEST(ConfigStore, ReadersDuringInstallationSeeOneCompleteRecord) {
  in_fresh_process([] {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
      readers.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) {
          const CompiledConfig& c = current_config();
          const bool whole = is_fallback(c) || (c.maxDepth == 7 && c.sensitiveFieldSet.size() == 1 &&
                                                c.configText.size() > 0);
          if (!whole) torn.fetch_add(1);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool installed = configure_native(R"({"maxDepth": 7, "sensitiveFields": ["Key"]})");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (auto& t : readers) t.join();
    SCENARIO_CHECK(installed);
    SCENARIO_CHECK(torn.load() == 0);
    return 0;
  });
}

}  // namespace
}  // namespace talvern::config
