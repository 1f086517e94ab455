target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/climate_ascii_telegram.h
  ${CMAKE_CURRENT_LIST_DIR}/climate_ascii_telegram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/climate_ascii_link.h
  ${CMAKE_CURRENT_LIST_DIR}/climate_ascii_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/climate_modbus_frame.h
  ${CMAKE_CURRENT_LIST_DIR}/climate_modbus_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/climate_modbus_link.h
  ${CMAKE_CURRENT_LIST_DIR}/climate_modbus_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/climate_sensor_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/climate_sensor_routine.cpp
)
