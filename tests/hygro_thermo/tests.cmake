st_add_test(hygro_thermo_tests
  ${CMAKE_CURRENT_LIST_DIR}/ts_telegram_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ts_com_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routine_test.cpp)
