# Stops the configuration with one sentence when the compiler or its standard
# library lacks the parts of C++20 the code relies on, instead of letting the
# build fail with pages of errors. The probe uses those parts: <bit>, <span>,
# defaulted comparison, and <charconv> for doubles.
include(CheckCXXSourceCompiles)

set(_talvern_cxx20_probe [=[
#include <bit>
#include <charconv>
#include <cstdint>
#include <span>
struct P { int a; friend bool operator==(const P&, const P&) = default; };
int main() {
  char buf[32];
  double d = 0;
  auto w = std::to_chars(buf, buf + sizeof buf, 0.1);
  auto r = std::from_chars(buf, w.ptr, d);
  std::span<const char> s(buf, 2);
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  return (P{1} == P{1}) ? std::countr_zero(std::uint32_t{8}) - 3 + static_cast<int>(s.size()) - 2 + (r.ptr == w.ptr ? 0 : 1) : 1;
}
]=])

if(NOT "cxx_std_20" IN_LIST CMAKE_CXX_COMPILE_FEATURES)
  set(TALVERN_HAVE_CXX20 OFF)
else()
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${_talvern_cxx20_probe}" TALVERN_HAVE_CXX20)
  unset(CMAKE_REQUIRED_QUIET)
endif()
if(NOT TALVERN_HAVE_CXX20)
  message(FATAL_ERROR
    "The C++ compiler ${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}) "
    "lacks C++20 support that this package needs (<bit>, <span>, defaulted comparison, <charconv> for doubles); "
    "install g++ 12 or clang 14 or later (on macOS, with its own libc++) and point CXX at it.")
endif()
