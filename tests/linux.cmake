# Tests of the Linux platform layer, on fixtures and stand-in devices.
add_executable(linux_tests
  linux/common/start_thread_test.cpp
  linux/common/doorbell_test.cpp
  linux/notice/desktop_notice_test.cpp
  linux/notice/session_bus_test.cpp
  linux/power/power_policy_test.cpp
  linux/power/power_status_test.cpp
  linux/power/supply_events_test.cpp
  linux/sound/alsa_tone_test.cpp
  linux/sound/alsa_tone_stress_test.cpp
  linux/sound/pulse_tone_test.cpp
  linux/sound/speaker_beep_test.cpp
  linux/terminal/program_end_test.cpp
  linux/terminal/steady_clock_test.cpp
  linux/terminal/terminal_screen_test.cpp)
target_link_libraries(linux_tests PRIVATE bm_platform bm_core GTest::gtest GTest::gmock bm_test_main)
gtest_discover_tests(linux_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-${BM_LINUX_REAL_TIME}")
gtest_discover_tests(linux_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "${BM_LINUX_REAL_TIME}"
                     PROPERTIES RUN_SERIAL TRUE)

# The real program in a real terminal emulator, over made-up power supplies.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME terminal_whole_program
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_terminal.py -v
                 --binary $<TARGET_FILE:battery-monitor>)
set_tests_properties(terminal_whole_program PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)

# The alarm as a desktop notification, on a private session bus with a mock server.
add_test(NAME notification_whole_program
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_notification.py -v
                 --binary $<TARGET_FILE:battery-monitor>)
set_tests_properties(notification_whole_program PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)

include(${CMAKE_CURRENT_SOURCE_DIR}/wine.cmake)

# Plays a script of tones through the tone device and notes when it called, for the
# sound test to time the tones against.
add_executable(tone_timing e2e/tone_timing.cpp)
target_link_libraries(tone_timing PRIVATE bm_platform bm_core)

# The alarm as heard: the real program plays into a private PulseAudio server. Alone,
# because its tolerances are real-time ones. The Windows build's alarm is heard by
# wine_sound_whole_program (wine.cmake).
add_test(NAME sound_whole_program
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_sound.py -v
                 --binary $<TARGET_FILE:battery-monitor> --tone-timing $<TARGET_FILE:tone_timing>)
set_tests_properties(sound_whole_program PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
