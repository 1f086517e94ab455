st_add_test(hygro_thermo_tests
  ${CMAKE_CURRENT_LIST_DIR}/hygro_thermo_telegram_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hygro_thermo_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routine_test.cpp)
