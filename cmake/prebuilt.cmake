# talvern_prebuilt(target): link a module for redistribution. The C++
# runtime goes inside, so the file needs no particular libstdc++ (or libc++)
# on the machine that loads it, and the symbol table is dropped. The module
# still exports only its entry point, so the runtime it carries stays hidden.
function(talvern_prebuilt target)
  if(MSVC)
    # The MSVC runtime is linked dynamically, as Node.js itself does.
    return()
  endif()
  if(APPLE)
    # libc++ is part of the system; a static one comes from talvern_static_libcxx.
    target_link_options(${target} PRIVATE -Wl,-x -Wl,-S)
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -s)
  endif()
endfunction()

# talvern_static_libcxx(target): on macOS, link the libc++ of
# TALVERN_STATIC_LIBCXX_DIR into the module instead of the system's.
function(talvern_static_libcxx target)
  if(APPLE AND TALVERN_STATIC_LIBCXX_DIR)
    target_link_options(${target} PRIVATE -nostdlib++
      ${TALVERN_STATIC_LIBCXX_DIR}/libc++.a ${TALVERN_STATIC_LIBCXX_DIR}/libc++abi.a)
  endif()
endfunction()
