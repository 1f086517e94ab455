target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sws_com.h
  ${CMAKE_CURRENT_LIST_DIR}/sws_com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visibility_sensor_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/visibility_sensor_routine.cpp
)
