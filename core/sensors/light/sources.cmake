target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/light_sensor_test.cpp
)
