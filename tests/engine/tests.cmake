st_add_test(engine_tests
  ${CMAKE_CURRENT_LIST_DIR}/check_record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visible_text_test.cpp)
