# Tests of the Linux platform layer, on fixtures and stand-in devices.
add_executable(linux_tests
  alsa_tone_stress_test.cpp
  power_status_test.cpp
  speaker_beep_test.cpp
  terminal_screen_test.cpp)
target_link_libraries(linux_tests PRIVATE bm_platform bm_core GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(linux_tests DISCOVERY_MODE PRE_TEST)

# The real program in a real terminal emulator, over made-up power supplies.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME terminal_whole_program
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_terminal.py -v
                 --binary $<TARGET_FILE:battery-monitor>)
set_tests_properties(terminal_whole_program PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
