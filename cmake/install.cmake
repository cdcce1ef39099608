# Installing and packaging: a .deb on Linux, a .zip for Windows (cross build).
#   cpack -G DEB -B dist      (Linux build folder)
#   cpack -G ZIP -B dist      (Windows build folder)
set(CPACK_PACKAGE_NAME battery-monitor)
set(CPACK_PACKAGE_VENDOR "battery-monitor developers")
set(CPACK_PACKAGE_CONTACT "battery-monitor developers <battery-monitor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Console battery monitor that warns when the charge runs low")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/dist)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  # One flat folder: the .exe and the README at the top of the archive, nothing
  # under bin/, so that it runs by double-clicking where it was unpacked.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(TARGETS battery-monitor RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/../docs/README-windows.txt
          DESTINATION . RENAME README.txt)
else()
  install(TARGETS battery-monitor RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/../docs/battery-monitor.1
          DESTINATION share/man/man1)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME battery-monitor)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  # The control file's first line is the summary; this is the text under it.
  set(CPACK_PACKAGE_DESCRIPTION
      "Shows whether the mains adapter is connected and the battery's charge, and\nsounds an alarm when the charge falls to 15% on battery or reaches 90% on\nmains, so that the battery is neither run down nor kept full.")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libasound.so.2 is dlopen()ed for the alarm tone, not linked, so dpkg-shlibdeps
  # cannot see it: name it here or the alarm falls back to the speaker beep.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libasound2)
endif()

include(CPack)
