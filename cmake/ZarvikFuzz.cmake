# Settings of the libFuzzer build (ZARVIK_BUILD_FUZZ=ON): clang 14, every
# library instrumented for coverage with AddressSanitizer and
# UndefinedBehaviorSanitizer; the targets under fuzz/ link the fuzzer's
# driver. scripts/fuzz.sh configures and runs it in build/fuzz.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 14)
  message(FATAL_ERROR "ZARVIK_BUILD_FUZZ needs clang 14 or later (CMAKE_CXX_COMPILER=clang++-14), "
                      "found ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()
if(ZARVIK_SANITIZE STREQUAL "thread")
  message(FATAL_ERROR "ZARVIK_BUILD_FUZZ runs with AddressSanitizer, not ThreadSanitizer")
endif()

add_compile_options(-fsanitize=fuzzer-no-link -g)
if(NOT ZARVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The GCC builds hold the code to "warnings are errors"; clang's own extra
# warnings in library code must not stop a fuzzing run.
list(APPEND ZARVIK_WARNINGS -Wno-error)
