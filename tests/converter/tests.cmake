st_add_test(converter_tests
  ${CMAKE_CURRENT_LIST_DIR}/device_info_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/converter_check_test.cpp)

# Tests with tight timing bounds carry the label "timing" and run serially.
# Their CTest entries exist only once the program has listed its tests
# (converter_tests_TESTS), so a script read after them sets the label.
set(_converter_timing_tests
  HttpClient.HeaderBlockIsCapped
  HttpClient.GivesUpAfterTheTimeOutWithoutProgress
  HttpClient.CancelEndsTheTransferWithinAHundredMilliseconds
  ConverterCheck.SilentConverterIsGivenUpAfterFiveSeconds
  ConverterCheck.HeaderLinesArrivingSlowlyAreProgress
  ConverterCheck.HeaderFloodIsNotDetectedWithinTheTimeOut
  ConverterCheck.CancelDuringTheFetchEndsTheCheckAtOnce)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/converter_tests_timing.cmake
  "set(timing_tests ${_converter_timing_tests})\n"
  "foreach(t IN LISTS converter_tests_TESTS)\n"
  "  list(FIND timing_tests \"\${t}\" i)\n"
  "  if(NOT i EQUAL -1)\n"
  "    set_tests_properties(\"\${t}\" PROPERTIES LABELS timing RUN_SERIAL TRUE)\n"
  "  endif()\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/converter_tests_timing.cmake)
