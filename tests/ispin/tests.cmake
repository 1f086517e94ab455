st_add_test(ispin_tests
  ${CMAKE_CURRENT_LIST_DIR}/ispin_answer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_decode_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_routine_test.cpp)

# Tests that measure the mandated waits: run serially, so that load from
# other tests does not stretch them.
add_executable(ispin_timing_tests ${CMAKE_CURRENT_LIST_DIR}/ispin_timing_test.cpp)
target_compile_options(ispin_timing_tests PRIVATE ${ST_WARNINGS})
target_link_libraries(ispin_timing_tests PRIVATE sensortest_test_support sensortest_test_main)
gtest_discover_tests(ispin_timing_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 LABELS timing RUN_SERIAL TRUE ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
