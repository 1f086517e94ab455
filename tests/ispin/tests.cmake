st_add_test(ispin_tests
  ${CMAKE_CURRENT_LIST_DIR}/ispin_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_decode_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_routine_test.cpp)

# the mandated waits, measured (suite IspinTiming: label "timing", serial)
st_add_test(ispin_timing_tests ${CMAKE_CURRENT_LIST_DIR}/ispin_timing_test.cpp)
