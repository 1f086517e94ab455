target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/converter_check.h
  ${CMAKE_CURRENT_LIST_DIR}/converter_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_frame.h
  ${CMAKE_CURRENT_LIST_DIR}/http_frame.cpp
)
