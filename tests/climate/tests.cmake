st_add_test(climate_tests
  climate/climate_ascii_test.cpp
  climate/climate_modbus_test.cpp
  climate/climate_routine_test.cpp)
