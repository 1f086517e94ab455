st_add_test(light_tests
  light/ls_frame_test.cpp
  light/ls_com_test.cpp
  light/ls_v5_messages_test.cpp
  light/light_routine_test.cpp)
