# The window, offscreen. Tests with tight time bounds run serially under the
# label "timing".
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(app_tests
  app/app_test_main.cpp
  app/main_window_test.cpp
  app/site_window_test.cpp
  app/site_editing_test.cpp
  app/site_evidence_test.cpp
  app/status_line_test.cpp
  app/window_timing_test.cpp
  app/serial_window_test.cpp)
target_compile_options(app_tests PRIVATE ${ST_WARNINGS})
target_link_libraries(app_tests PRIVATE sensortest_test_support sensortest_app_lib Qt6::Test)
gtest_discover_tests(app_tests TEST_FILTER "-WindowTiming.*" DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
gtest_discover_tests(app_tests TEST_FILTER "WindowTiming.*" DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 LABELS timing RUN_SERIAL TRUE ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The windows' layout on an offscreen screen of a laptop's size.
add_executable(window_layout_tests app/app_test_main.cpp app/window_layout_test.cpp)
target_compile_options(window_layout_tests PRIVATE ${ST_WARNINGS})
target_link_libraries(window_layout_tests PRIVATE sensortest_test_support sensortest_app_lib Qt6::Test)
gtest_discover_tests(window_layout_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/app/screen_1366x768.json")

# The window under a real X server. xvfb-run comes with scripts/install-deps.sh;
# without it this test fails rather than pass unseen.
add_executable(window_xvfb_test app/app_test_main.cpp app/window_xvfb_test.cpp)
target_compile_options(window_xvfb_test PRIVATE ${ST_WARNINGS})
target_link_libraries(window_xvfb_test PRIVATE sensortest_test_support sensortest_app_lib Qt6::Test)
add_test(NAME window_under_xvfb
  COMMAND xvfb-run -a -s "-screen 0 1024x768x24" $<TARGET_FILE:window_xvfb_test>)
set_tests_properties(window_under_xvfb PROPERTIES TIMEOUT 120 LABELS timing RUN_SERIAL TRUE
  ENVIRONMENT "QT_QPA_PLATFORM=xcb")
