target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/errors.h
  ${CMAKE_CURRENT_LIST_DIR}/cancel.h
  ${CMAKE_CURRENT_LIST_DIR}/cancel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_lock.h
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.h
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools.h
  ${CMAKE_CURRENT_LIST_DIR}/tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/numbers.h
  ${CMAKE_CURRENT_LIST_DIR}/numbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.h
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visible_text.h
  ${CMAKE_CURRENT_LIST_DIR}/visible_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plain_file.h
  ${CMAKE_CURRENT_LIST_DIR}/plain_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/saved_file.h
  ${CMAKE_CURRENT_LIST_DIR}/saved_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.h
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modbus_utils.h
  ${CMAKE_CURRENT_LIST_DIR}/modbus_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ascii_command.h
  ${CMAKE_CURRENT_LIST_DIR}/ascii_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault.h
  ${CMAKE_CURRENT_LIST_DIR}/fault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport.h
  ${CMAKE_CURRENT_LIST_DIR}/transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_line.h
  ${CMAKE_CURRENT_LIST_DIR}/serial_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_transport.h
  ${CMAKE_CURRENT_LIST_DIR}/link.h
  ${CMAKE_CURRENT_LIST_DIR}/link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modbus_frame.h
  ${CMAKE_CURRENT_LIST_DIR}/modbus_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modbus_link.h
  ${CMAKE_CURRENT_LIST_DIR}/modbus_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outcome.h
  ${CMAKE_CURRENT_LIST_DIR}/reading.h
  ${CMAKE_CURRENT_LIST_DIR}/reading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routine_context.h
  ${CMAKE_CURRENT_LIST_DIR}/routine_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routine_frame.h
  ${CMAKE_CURRENT_LIST_DIR}/routine_frame.cpp
)

# The system's seams: the cancellation's waits, the TCP transport, the
# serial port and the file calls, one file of each per system.
if(WIN32)
  target_sources(sensortest_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/event_wait.h
    ${CMAKE_CURRENT_LIST_DIR}/cancel_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/winsock_transport.h
    ${CMAKE_CURRENT_LIST_DIR}/winsock_transport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_transport_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/endpoint_lock_win.cpp)
  target_link_libraries(sensortest_core PUBLIC ws2_32)
else()
  target_sources(sensortest_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/poll_wait.h
    ${CMAKE_CURRENT_LIST_DIR}/cancel_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcp_transport.h
    ${CMAKE_CURRENT_LIST_DIR}/tcp_transport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/termios_line.h
    ${CMAKE_CURRENT_LIST_DIR}/termios_line.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_transport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/endpoint_lock_posix.cpp)
endif()
