# Tests of the Win32 layer: stand-ins for the console and the sound device, and the
# real console calls in a console made for them.
add_executable(windows_tests
  windows/notice/taskbar_notice_test.cpp
  windows/sound/kernel_beep_test.cpp
  windows/sound/wave_out_tone_test.cpp
  windows/terminal/program_end_test.cpp
  windows/terminal/console_screen_test.cpp
  windows/terminal/own_console_test.cpp)
target_link_libraries(windows_tests PRIVATE bm_platform bm_core GTest::gtest GTest::gmock
                                            bm_test_main)

# The suites that only the child own_console_test starts may run: outside it they
# would skip, and a skip fails under BM_NO_SKIP. The child names its own filter.
set(bm_parent_filter "-InOwnConsole.*:CtrlChild.*:EndingChild.*")

if(NOT CMAKE_CROSSCOMPILING)
  gtest_discover_tests(windows_tests TEST_FILTER "${bm_parent_filter}")
  return()
endif()

# Under Wine (the emulator the toolchain sets): each executable is one test, as a
# Wine start takes seconds. The build's Wine prefix is brought up to date once before
# the tests that run in it, and its server stopped after them.
add_test(NAME windows_tests COMMAND windows_tests --gtest_filter=${bm_parent_filter})
get_property(bm_wine_tests DIRECTORY PROPERTY TESTS)
find_program(BM_WINEBOOT wineboot REQUIRED)
find_program(BM_WINESERVER wineserver REQUIRED)
set(bm_wine_env "WINEPREFIX=${BM_WINEPREFIX};WINEDEBUG=-all")
# Without the .NET and browser add-ons, which Wine would otherwise offer to fetch.
add_test(NAME wine_prefix COMMAND ${BM_WINEBOOT} --init)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
                     ENVIRONMENT "${bm_wine_env};WINEDLLOVERRIDES=mscoree,mshtml=")
# Ends whatever a failed test left running; then waits for the server to be gone.
add_test(NAME wine_stop COMMAND sh -c "\"$0\" -k; \"$0\" -w" ${BM_WINESERVER})
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 300
                     ENVIRONMENT "${bm_wine_env}")
set_tests_properties(${bm_wine_tests} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
# Each holds suites timed against the real clock: alone, like those of the native builds.
set_tests_properties(core_tests windows_tests PROPERTIES RUN_SERIAL TRUE)

# clang-tidy does not find the cross compiler's C++ headers by itself: the lint test
# names them, for the Windows target.
set(BM_TIDY_ARGS --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(dir MATCHES "/c\\+\\+")
    list(APPEND BM_TIDY_ARGS --extra-arg=-isystem${dir})
  endif()
endforeach()
list(JOIN BM_TIDY_ARGS " " BM_TIDY_ARGS)
