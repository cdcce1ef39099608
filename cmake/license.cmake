# The copyright and licence as LICENSE states them, for the files that repeat them:
#   BM_COPYRIGHT_YEAR, BM_COPYRIGHT_HOLDER  from the "Copyright (c) YEAR HOLDER" line
#   BM_LICENSE_TEXT                         the paragraphs after it
file(READ ${PROJECT_SOURCE_DIR}/LICENSE bm_license)
string(REGEX MATCH "Copyright \\(c\\) ([0-9]+) ([^\n]*)\n\n(.*[^\n])" bm_matched "${bm_license}")
if(NOT bm_matched)
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(BM_COPYRIGHT_YEAR "${CMAKE_MATCH_1}")
set(BM_COPYRIGHT_HOLDER "${CMAKE_MATCH_2}")
set(BM_LICENSE_TEXT "${CMAKE_MATCH_3}")
