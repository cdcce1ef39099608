# Sanitizer and fuzzing builds. Each wants a build folder of its own:
#   -DBM_SANITIZE=address,undefined   every target, tests included
#   -DBM_SANITIZE=thread              every target; the tone device's feeder is the point
#   -DBM_FUZZ=ON (clang only)         the libFuzzer targets in fuzz/, with address,undefined

set(BM_SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list for every target, or empty")
option(BM_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(BM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BM_FUZZ needs clang (CXX=clang++): libFuzzer comes with it")
  endif()
  if(NOT BM_SANITIZE)
    set(BM_SANITIZE address,undefined)
  endif()
  # Coverage for the code under test; the fuzz targets add libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(BM_SANITIZE)
  # A sanitizer report is a failure, not a line in a log that nobody reads.
  add_compile_options(-fsanitize=${BM_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BM_SANITIZE})
endif()
