# The Win32 layer: one source file per service.
add_library(bm_platform STATIC
  src/platform/windows/console_events.cpp
  src/platform/windows/console_input.cpp
  src/platform/windows/console_output.cpp
  src/platform/windows/console_screen.cpp
  src/platform/windows/kernel_beep.cpp
  src/platform/windows/power_status.cpp
  src/platform/windows/sleep_clock.cpp
  src/platform/windows/wave_out.cpp
  src/platform/windows/wave_out_tone.cpp)
target_include_directories(bm_platform PUBLIC src ${BM_PLATFORM_DIR})
target_link_libraries(bm_platform PUBLIC winmm)
