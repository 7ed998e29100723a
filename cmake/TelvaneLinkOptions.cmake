# TELVANE_SHARED_LINK_OPTIONS: link options for every shared library of ours (the driver
# libraries, libprocess), used as target_link_options(<lib> PRIVATE ${TELVANE_SHARED_LINK_OPTIONS}).
#
# --no-undefined makes a library that misses a dependency fail at link time instead of at
# dlopen. clang keeps the sanitizer and libFuzzer runtimes out of shared libraries (the
# executable carries them and the libraries find them there at load time), so in clang's
# instrumented builds every library would fail the check on __asan_*, __tsan_* or
# __sanitizer_cov_* symbols; there the check is left out. GCC links its sanitizer runtimes
# into shared libraries, so GCC builds and uninstrumented clang builds keep it.
set(TELVANE_SHARED_LINK_OPTIONS "LINKER:--no-undefined")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (TELVANE_SANITIZE OR TELVANE_TSAN OR TELVANE_FUZZ))
  set(TELVANE_SHARED_LINK_OPTIONS "")
endif()
