# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all):
# a stack protector, checked string and memory calls, a position-independent program
# and relocations made read-only before main. Linux only: mingw-w64's stack protector
# and checked calls need libssp, which the .exe would then carry.
#
# Not in sanitizer or fuzzing builds: the sanitizers do these checks their own way,
# and _FORTIFY_SOURCE's wrappers hide calls from AddressSanitizer.
if(WIN32 OR BM_SANITIZE)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
# The checked calls need the optimiser; with -O0 glibc warns and does nothing.
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro,-z,now)
