# The sensor checks on a serial port: the simulator's devices on
# pseudo-terminals, no hardware.
st_add_test(serial_tests
  ${CMAKE_CURRENT_LIST_DIR}/serial_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_site_test.cpp)
