st_add_test(precipitation_tests
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_telegram_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routine_test.cpp)
