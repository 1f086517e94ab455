target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hygro_thermo_telegram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hygro_thermo_routine.h
  ${CMAKE_CURRENT_LIST_DIR}/hygro_thermo_routine.cpp
)
