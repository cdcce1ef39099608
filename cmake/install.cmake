# Installing and packaging: a .deb on Linux, a .zip for Windows (cross build).
#   cpack -G DEB -B dist      (Linux build folder)
#   cpack -G ZIP -B dist      (Windows build folder)
# scripts/package builds both reproducibly.
set(CPACK_PACKAGE_NAME battery-monitor)
set(CPACK_PACKAGE_VENDOR "${BM_COPYRIGHT_HOLDER}")
# The project names no person and has no mailbox: the contact is the project itself, at
# a name under .invalid, which is reserved never to be anyone's address (RFC 2606).
# Problems are reported where the source is published, as the README says.
set(CPACK_PACKAGE_CONTACT "battery-monitor developers <battery-monitor@battery-monitor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

set(BM_DOCS ${PROJECT_SOURCE_DIR}/docs)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  # One flat folder: the .exe and the README side by side, nothing under bin/, so that
  # it runs by double-clicking where it was unpacked. scripts/package puts the folder,
  # named after the release, at the top of the zip.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(TARGETS battery-monitor RUNTIME DESTINATION .)
  # Windows line ends, so that Notepad before Windows 10 shows lines, not one block.
  configure_file(${BM_DOCS}/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE
          DESTINATION .)
else()
  set(BM_DOC_DIR share/doc/${CPACK_PACKAGE_NAME})
  install(TARGETS battery-monitor RUNTIME DESTINATION bin)

  # The machine-readable copyright file (DEP-5), its licence text taken from LICENSE:
  # the paragraph after the copyright line, each line indented, blank lines as " .".
  string(REPLACE "\n\n" "\n.\n" bm_license_text "\n${BM_LICENSE_TEXT}")
  string(REPLACE "\n" "\n " bm_license_text "${bm_license_text}")
  file(CONFIGURE OUTPUT copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: battery-monitor

Files: *
Copyright: @BM_COPYRIGHT_YEAR@ @BM_COPYRIGHT_HOLDER@
License: MIT

License: MIT@bm_license_text@
")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${BM_DOC_DIR})

  # The manual page carries the version; it and the changelog are installed as Debian
  # wants them, compressed with no name or time stamp in the gzip header (-n).
  configure_file(${BM_DOCS}/battery-monitor.1.in battery-monitor.1 @ONLY)
  find_program(BM_GZIP gzip REQUIRED)
  set(bm_compressed "")
  foreach(doc IN ITEMS ${CMAKE_CURRENT_BINARY_DIR}/battery-monitor.1 ${BM_DOCS}/changelog)
    get_filename_component(name ${doc} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${out} COMMAND ${BM_GZIP} -9n -c ${doc} > ${out} DEPENDS ${doc}
                       VERBATIM)
    list(APPEND bm_compressed ${out})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${bm_compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/battery-monitor.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${BM_DOC_DIR})
  # The README, and the autostart entry it describes, to be copied to
  # ~/.config/autostart.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${BM_DOCS}/battery-monitor.desktop
          DESTINATION ${BM_DOC_DIR})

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
  # libpulse0, opened at run time (dlopen), speaks to the desktop's sound server
  # (PulseAudio, or PipeWire's PulseAudio server) directly. Without it, ALSA, opened at
  # run time too, and its route to the server: where the server holds the card,
  # without one of these every tone falls back to the speaker or the bell. Neither is
  # linked, so dpkg-shlibdeps cannot see them, and the program runs without them.
  # libdbus-1.so.3 is opened the same way, for the alarm's desktop notification:
  # without it the alarm is only in the window and the tones.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0, libasound2, libasound2-plugins | pipewire-alsa, libdbus-1-3")
endif()

include(CPack)
