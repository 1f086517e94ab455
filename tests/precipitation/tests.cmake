st_add_test(precipitation_tests
  ${CMAKE_CURRENT_LIST_DIR}/pm_telegram_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pm_com_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routine_test.cpp)
