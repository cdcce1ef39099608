# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all):
# a stack protector, checked string and memory calls, a position-independent program
# and relocations made read-only before main.
#   bm_harden(TARGET...)   for the program's own targets; the tests and fuzzers stay
#                          as they are, as their scratch-folder code ignores results
#                          glibc's checked headers insist on.
# Linux only: mingw-w64's stack protector and checked calls need libssp, which the .exe
# would then carry. Not in sanitizer or fuzzing builds either: the sanitizers do these
# checks their own way, and _FORTIFY_SOURCE's wrappers hide calls from them.
if(NOT WIN32 AND NOT BM_SANITIZE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
endif()

function(bm_harden)
  if(WIN32 OR BM_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fstack-protector-strong)
    # The checked calls need the optimiser; with -O0 glibc warns and does nothing.
    target_compile_definitions(
      ${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE LINKER:-z,relro,-z,now)
    endif()
  endforeach()
endfunction()
