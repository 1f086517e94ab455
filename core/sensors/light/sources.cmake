target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ls_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ls_com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ls_v5_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/light_sensor_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/light_sensor_routine.cpp
)
