target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pm_com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pm_telegram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_monitor_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_monitor_routine.cpp
)
