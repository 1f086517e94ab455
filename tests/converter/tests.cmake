st_add_test(converter_tests
  ${CMAKE_CURRENT_LIST_DIR}/device_info_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/converter_check_test.cpp)

