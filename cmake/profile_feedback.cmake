# Profile-guided optimization of the modules (GCC only). TALVERN_PGO:
#   OFF       a plain build (the default);
#   generate  the code counts how often each branch and call is taken, and a
#             process that loads the module writes the counts (.gcda files,
#             next to the object files) when it exits;
#   use       the code is optimized with the counts found next to its object
#             files, which lib/profile-build.js copies there from a
#             training build. A function without counts, or whose source
#             changed since they were taken, is compiled as in a plain build.
# Only the speed of the code changes, never what it does. Sanitizer and
# fuzzing builds, and other compilers, always build plainly. Value profiles
# are left out: they would record addresses, which differ from run to run.
set(TALVERN_PGO "OFF" CACHE STRING "Profile-guided optimization: OFF, generate or use (GCC only)")
set_property(CACHE TALVERN_PGO PROPERTY STRINGS OFF generate use)

if(TALVERN_PGO AND NOT TALVERN_PGO STREQUAL "OFF")
  if(NOT TALVERN_PGO MATCHES "^(generate|use)$")
    message(FATAL_ERROR "TALVERN_PGO must be OFF, generate or use, not \"${TALVERN_PGO}\"")
  elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR TALVERN_SANITIZE OR TALVERN_BUILD_FUZZ)
    message(STATUS "TALVERN_PGO=${TALVERN_PGO} ignored: profile feedback is used with GCC in plain builds only")
  elseif(TALVERN_PGO STREQUAL "generate")
    add_compile_options(-fprofile-generate -fno-profile-values -fprofile-update=prefer-atomic)
    add_link_options(-fprofile-generate)
  else()
    add_compile_options(-fprofile-use -fno-profile-values -fprofile-partial-training -Wno-missing-profile -Wno-coverage-mismatch)
  endif()
endif()
