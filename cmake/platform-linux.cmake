find_package(ALSA REQUIRED)
find_package(Threads REQUIRED)

add_library(bm_platform STATIC
  src/platform/linux/alsa_tone.cpp
  src/platform/linux/console_events.cpp
  src/platform/linux/power_status.cpp
  src/platform/linux/speaker_beep.cpp
  src/platform/linux/steady_clock.cpp
  src/platform/linux/terminal_screen.cpp)
target_include_directories(bm_platform PUBLIC src ${BM_PLATFORM_DIR})
target_link_libraries(bm_platform PUBLIC ALSA::ALSA Threads::Threads)
