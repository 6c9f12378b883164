// The process-wide configuration slot and the fallback configuration, each a
// one-time cell that is never reset or released.
//
// The slot is driven by one state word: empty -> installing -> installed.
// Reading and compiling happen before the slot is touched, outside any lock,
// so two first calls may both compile; the one whose compare-exchange moves
// the word off empty publishes its record, and the other waits (only while
// the winner is between its exchange and its release store, a pointer store
// long) and then answers by comparing texts. Installed is final, which is
// what lets current_config read without a lock.
#include "config/config_store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "config/config_document.h"
#include "config/config_store_testing.h"

namespace talvern::config {
namespace {

enum SlotState : std::uint32_t { kEmpty = 0, kInstalling = 1, kInstalled = 2 };

std::atomic<std::uint32_t> g_slot_state{kEmpty};
// Written once by the installer before its release store; read only after an
// acquire load has seen kInstalled. Never freed: readers on any thread may
// hold the record until the process ends.
const CompiledConfig* g_installed = nullptr;

std::atomic<std::uint64_t> g_document_reads{0};

bool matches_installed(const std::string& text) {
  return g_installed->configText == text;
}

}  // namespace

bool configure_native(std::string text) {
  try {
    // Once installed, a call is one text comparison: nothing is read or compiled.
    if (g_slot_state.load(std::memory_order_acquire) == kInstalled) return matches_installed(text);

    g_document_reads.fetch_add(1, std::memory_order_relaxed);
    auto doc = read_config_document(text);
    if (!doc) return false;
    auto compiled = compile_config(std::move(*doc), text);
    if (!compiled) return false;
    // Allocate before claiming the slot, so that nothing between the claim
    // and the publication can fail.
    auto record = std::make_unique<const CompiledConfig>(std::move(*compiled));

    std::uint32_t expected = kEmpty;
    if (g_slot_state.compare_exchange_strong(expected, kInstalling, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
      g_installed = record.release();
      g_slot_state.store(kInstalled, std::memory_order_release);
      g_slot_state.notify_all();
      return true;
    }
    // Another call claimed the slot first; our record is discarded.
    while (expected == kInstalling) {
      g_slot_state.wait(kInstalling, std::memory_order_acquire);
      expected = g_slot_state.load(std::memory_order_acquire);
    }
    return matches_installed(text);
  } catch (const std::bad_alloc&) {
    return false;  // out of memory while reading or compiling: nothing was installed
  } catch (const std::length_error&) {
    return false;  // a text or list beyond the library's size limits, same as above
  }
}

const CompiledConfig& current_config() {
  if (g_slot_state.load(std::memory_order_acquire) == kInstalled) return *g_installed;
  // An empty CompiledConfig allocates nothing, so it lives in static storage;
  // the guarded local initialisation is the fallback's own one-time cell, and
  // it is never destroyed because other threads may read it during exit.
  alignas(CompiledConfig) static unsigned char storage[sizeof(CompiledConfig)];
  static const CompiledConfig* const fallback = new (storage) CompiledConfig();
  return *fallback;
}

namespace testing {
std::uint64_t document_reads() { return g_document_reads.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace talvern::config
