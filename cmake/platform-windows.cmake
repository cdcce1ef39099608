# The Win32 layer: one folder per subject, one source file per service.
add_library(bm_platform STATIC
  src/platform/windows/common/doorbell.cpp
  src/platform/windows/notice/taskbar.cpp
  src/platform/windows/notice/taskbar_notice.cpp
  src/platform/windows/sound/kernel_beep.cpp
  src/platform/windows/sound/tone_devices.cpp
  src/platform/windows/sound/wave_out_tone.cpp
  src/platform/windows/terminal/program_end.cpp
  src/platform/windows/terminal/console_screen.cpp)
target_include_directories(bm_platform PUBLIC ${BM_PLATFORM_DIR})
target_link_libraries(bm_platform PUBLIC bm_seam bm_core bm_worker bm_tone)
# Every file's <windows.h> lean, and std::min and std::max not hidden by its macros.
target_compile_definitions(bm_seam INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(bm_platform PUBLIC winmm shell32 user32)

# The program's resources: the version block Windows shows in its Properties and the
# manifest it runs it by, both filled in from the project's version and LICENSE.
enable_language(RC)
set(BM_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/battery-monitor.exe.manifest)
configure_file(${BM_PLATFORM_DIR}/battery-monitor.exe.manifest.in ${BM_MANIFEST} @ONLY)
configure_file(${BM_PLATFORM_DIR}/battery-monitor.rc.in battery-monitor.rc @ONLY)
set(BM_PROGRAM_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/battery-monitor.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/battery-monitor.rc APPEND PROPERTY
             OBJECT_DEPENDS ${BM_MANIFEST})

# No link time in the PE header: the same sources give the same .exe.
add_link_options(LINKER:--no-insert-timestamp)
