st_add_test(light_tests
  light/light_frame_test.cpp
  light/light_link_test.cpp
  light/light_messages_test.cpp
  light/light_routine_test.cpp)
