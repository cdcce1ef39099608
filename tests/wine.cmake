# The Windows build under Wine, in a real terminal over made-up power supplies. It
# needs a Windows build (make test makes one first); without it the test is skipped.
set(BM_WINDOWS_EXE ${PROJECT_SOURCE_DIR}/build-windows/battery-monitor.exe
    CACHE FILEPATH "The Windows build's battery-monitor.exe, for the tests under Wine")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME wine_whole_program
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_wine.py -v
                 --exe ${BM_WINDOWS_EXE} --work ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(wine_whole_program PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)

# The Windows build's alarm as heard: its waveOut through Wine's PulseAudio driver into
# a private null sink, recorded and measured over several fresh starts. Alone, because
# its bounds are real-time ones.
add_test(NAME wine_sound_whole_program
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_wine_sound.py -v
                 --exe ${BM_WINDOWS_EXE})
set_tests_properties(wine_sound_whole_program PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
                     RUN_SERIAL TRUE)
