target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ispin_com.h
  ${CMAKE_CURRENT_LIST_DIR}/ispin_com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/ispin_routine.cpp
)
