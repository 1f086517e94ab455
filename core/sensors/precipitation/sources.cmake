target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_telegram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_monitor_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/precipitation_monitor_routine.cpp
)
