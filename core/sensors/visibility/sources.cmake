target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/visibility_messages.h
  ${CMAKE_CURRENT_LIST_DIR}/visibility_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visibility_link.h
  ${CMAKE_CURRENT_LIST_DIR}/visibility_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visibility_sensor_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/visibility_sensor_routine.cpp
)
