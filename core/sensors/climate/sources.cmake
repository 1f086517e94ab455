target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cs_com.h
  ${CMAKE_CURRENT_LIST_DIR}/cs_com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs_telegram.h
  ${CMAKE_CURRENT_LIST_DIR}/cs_telegram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs_mb_com.h
  ${CMAKE_CURRENT_LIST_DIR}/cs_mb_com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/climate_sensor_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/climate_sensor_routine.cpp
)
