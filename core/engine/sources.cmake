# The engine behind the command-line tool and, later, the window's reports:
# one check recorded with its times and traffic, site files, site runs and
# their reports. GUI-free like the rest of the core.
target_sources(sensortest_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/check_record.h
  ${CMAKE_CURRENT_LIST_DIR}/check_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site_file.h
  ${CMAKE_CURRENT_LIST_DIR}/site_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site_run.h
  ${CMAKE_CURRENT_LIST_DIR}/site_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reports.h
  ${CMAKE_CURRENT_LIST_DIR}/reports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_files.h
  ${CMAKE_CURRENT_LIST_DIR}/report_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prometheus.h
  ${CMAKE_CURRENT_LIST_DIR}/prometheus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commissioning_report.h
  ${CMAKE_CURRENT_LIST_DIR}/commissioning_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_layout.h
  ${CMAKE_CURRENT_LIST_DIR}/report_layout.cpp
)
