# Tests of the Linux platform layer, on fixtures and stand-in devices.
add_executable(linux_tests
  power_status_test.cpp
  speaker_beep_test.cpp
  terminal_screen_test.cpp)
target_link_libraries(linux_tests PRIVATE bm_platform bm_core GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(linux_tests DISCOVERY_MODE PRE_TEST)
