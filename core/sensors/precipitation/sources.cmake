target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_monitor_test.cpp
)
