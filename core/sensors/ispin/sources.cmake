target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ispin_com.h
  ${CMAKE_CURRENT_LIST_DIR}/ispin_com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_test.h
  ${CMAKE_CURRENT_LIST_DIR}/ispin_test.cpp
)
