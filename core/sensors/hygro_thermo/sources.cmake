target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hygro_thermo_test.cpp
)
