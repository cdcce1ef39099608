find_package(ALSA REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(DBUS REQUIRED dbus-1)

add_library(bm_platform STATIC
  src/platform/linux/common/start_thread.cpp
  src/platform/linux/common/doorbell.cpp
  src/platform/linux/notice/desktop_notice.cpp
  src/platform/linux/notice/session_bus.cpp
  src/platform/linux/power/power_policy.cpp
  src/platform/linux/power/power_status.cpp
  src/platform/linux/power/supply_folder.cpp
  src/platform/linux/sound/alsa_tone.cpp
  src/platform/linux/sound/pulse_tone.cpp
  src/platform/linux/sound/speaker_beep.cpp
  src/platform/linux/sound/tone_devices.cpp
  src/platform/linux/terminal/program_end.cpp
  src/platform/linux/terminal/steady_clock.cpp
  src/platform/linux/terminal/terminal_screen.cpp)
target_include_directories(bm_platform PUBLIC ${BM_PLATFORM_DIR})
target_link_libraries(bm_platform PUBLIC bm_seam bm_core bm_worker bm_tone)
# libasound, libpulse and libdbus are opened when a tone sounds or an alarm's
# notification is to be shown (sound/alsa_library.h, sound/pulse_library.h,
# notice/dbus_library.h): their headers only.
find_path(BM_PULSE_INCLUDE_DIR pulse/pulseaudio.h REQUIRED)
target_include_directories(bm_platform PUBLIC ${ALSA_INCLUDE_DIRS} ${BM_PULSE_INCLUDE_DIR}
                                              ${DBUS_INCLUDE_DIRS})
target_link_libraries(bm_platform PUBLIC ${CMAKE_DL_LIBS} Threads::Threads)
# The C++ runtime linked in: as a shared library it is a third of an idle program's memory.
target_link_options(bm_platform INTERFACE -static-libstdc++ -static-libgcc)
