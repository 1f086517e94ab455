target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/light_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/light_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/light_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/light_sensor_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/light_sensor_routine.cpp
)
