# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers (the posix thread
# model, so std::thread works) and runs what it builds under Wine.
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BM_MINGW_PREFIX}-windres)

# Headers and libraries from the target's tree only; programs from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${BM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread linked in: the .exe needs only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian's `wine` picks the 64-bit loader for a 64-bit program by itself. Everything
# the build runs runs in a Wine prefix of the build's own, never the user's ~/.wine.
find_program(BM_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(BM_WINE)
  set(BM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${BM_WINEPREFIX} WINEDEBUG=-all ${BM_WINE})
endif()
