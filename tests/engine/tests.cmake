st_add_test(engine_tests
  ${CMAKE_CURRENT_LIST_DIR}/holding_device.h
  ${CMAKE_CURRENT_LIST_DIR}/holding_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site_run_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reports_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commissioning_report_test.cpp)
