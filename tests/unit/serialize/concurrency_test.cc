// The JSON-text functions called from eight threads while one of them
// installs the configuration: every line is the whole fallback line or the
// whole configured line, never a mix. Meant to run under the thread
// sanitizer too, which checks the ordering and not only the values.
//
// Installing is once per process, so the scenario runs in a forked child of
// a test process that never installs; it leaves through exit() so that a
// sanitizer's report fails it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "fresh_process.h"
#include "serialize/json_text_path.h"

namespace talvern::serialize {
namespace {

constexpr char kConfig[] =
    R"({"sensitiveFields":["password"],"redactPatterns":["\\d{4}"],)"
    R"("maskingRules":[{"pattern":"^card$","spec":{"unmaskEnd":2}}],"maxDepth":3,"maxStringLength":64})";
constexpr char kMeta[] = R"({"user":"ann 1234","password":"pw","card":"123456","nested":{"n":1}})";

constexpr char kHead[] = R"("level":"info","message":"m",)";
constexpr char kTail[] = R"("service":"s","timestamp":"1970-01-01T00:00:00+00:00",)";

std::string line(const char* card, const char* nested, const char* password, const char* user) {
  return std::string("{\"card\":") + card + "," + kHead + "\"nested\":" + nested + ",\"password\":" + password +
         "," + kTail + "\"user\":" + user + "}";
}

int scenario() {
  const std::string fallback = line("\"[MAX_DEPTH]\"", "\"[MAX_DEPTH]\"", "\"[MAX_DEPTH]\"", "\"[MAX_DEPTH]\"");
  const std::string masked = line("\"****56\"", R"({"n":1})", "\"[REDACTED]\"", "\"ann [REDACTED]\"");
  const std::string raw = line("\"123456\"", R"({"n":1})", "\"pw\"", "\"ann 1234\"");

  constexpr int kThreads = 8, kRounds = 400, kInstaller = 3;
  std::vector<std::set<std::string>> seen(kThreads);
  std::vector<int> answered(kThreads, 0);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (t == kInstaller && i == kRounds / 4) answered[t] = config::configure_native(kConfig) ? 1 : 0;
        seen[t].insert("single " + fast_serialize_from_json("info", "m", 0, "s", kMeta));
        auto d = fast_serialize_from_json_dual("info", "m", 0, "s", kMeta);
        seen[t].insert("masked " + d.masked);
        seen[t].insert("raw " + d.raw);
      }
    });
  }
  for (auto& th : threads) th.join();

  const std::set<std::string> allowed = {"single " + fallback, "masked " + fallback, "raw " + fallback,
                                         "single " + masked,   "masked " + masked,   "raw " + raw};
  int bad = 0;
  for (const auto& s : seen) {
    for (const auto& l : s) {
      if (!allowed.count(l)) {
        std::fprintf(stderr, "unexpected line: %s\n", l.c_str());
        ++bad;
      }
    }
  }
  if (answered[kInstaller] != 1) {
    std::fprintf(stderr, "the installer was refused\n");
    ++bad;
  }
  // The installer's first rounds ran under the fallback, its last under the
  // installed configuration.
  if (!seen[kInstaller].count("single " + fallback) || !seen[kInstaller].count("single " + masked)) {
    std::fprintf(stderr, "the installer did not see both configurations\n");
    ++bad;
  }
  return bad == 0 ? 0 : 1;
}

TEST(JsonTextThreads, LinesAreWholeFallbackOrWholeConfiguredWhileInstalling) {
  talvern::unit::in_fresh_process(scenario);
}

}  // namespace
}  // namespace talvern::serialize
