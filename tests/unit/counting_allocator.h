// Test helper: counts heap allocations by replacing the global allocation
// functions of the test binary. The replacements are definitions, so
// exactly one source file of a binary includes this header.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace talvern::counting {
inline std::atomic<long> g_allocations{0};

// Allocations made while f runs.
template <class F>
long allocations_during(F&& f) {
  const long before = g_allocations.load();
  f();
  return g_allocations.load() - before;
}
}  // namespace talvern::counting

void* operator new(std::size_t size) {
  talvern::counting::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (std::stable_sort's buffer comes from it), so that
// every allocation this binary releases with free came from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  talvern::counting::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
// The replaced operator new allocates with malloc, so free is the matching
// release; the compiler cannot see that pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
