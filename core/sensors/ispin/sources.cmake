target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ispin_data.h
  ${CMAKE_CURRENT_LIST_DIR}/ispin_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_link.h
  ${CMAKE_CURRENT_LIST_DIR}/ispin_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ispin_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/ispin_routine.cpp
)
