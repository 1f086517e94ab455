# The package's own files (desktop entry, metainfo, man pages, completion)
# checked against the programs, and the monitoring plugin under a real
# monitoring engine. Both skip (77) what the machine lacks the tools for;
# scripts/install-ci-deps.sh installs them.
set(ST_PACKAGING_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

add_test(NAME package_files
  COMMAND ${ST_PACKAGING_TESTS}/package_files_test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
          ${PROJECT_VERSION})
set_tests_properties(package_files PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS packaging)

add_test(NAME icinga2_config COMMAND ${ST_PACKAGING_TESTS}/icinga2_config_test.sh ${PROJECT_SOURCE_DIR}/docs)
set_tests_properties(icinga2_config PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77 LABELS engine)

# Nagios and Icinga 2 run the plugin built here; under sanitizers its
# runtime options would not reach the checks they start, so only plain
# builds run them.
if(NOT SENSORTEST_SANITIZE AND NOT SENSORTEST_FUZZ)
  add_test(NAME nagios_engine
    COMMAND ${ST_PACKAGING_TESTS}/nagios_engine_test.sh $<TARGET_FILE:sensortest-sim>
            ${PROJECT_SOURCE_DIR}/docs --binary $<TARGET_FILE:sensortest-cli>)
  set_tests_properties(nagios_engine PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77 LABELS engine)
  add_test(NAME icinga2_engine
    COMMAND ${ST_PACKAGING_TESTS}/icinga2_engine_test.sh $<TARGET_FILE:sensortest-sim>
            ${PROJECT_SOURCE_DIR}/docs --binary $<TARGET_FILE:sensortest-cli>)
  set_tests_properties(icinga2_engine PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77 LABELS engine)
endif()
