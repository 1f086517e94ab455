st_add_test(climate_tests
  climate/cs_ascii_test.cpp
  climate/cs_modbus_test.cpp
  climate/climate_routine_test.cpp)
