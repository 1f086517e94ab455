st_add_test(visibility_tests
  visibility/sws_messages_test.cpp
  visibility/sws_link_test.cpp
  visibility/visibility_routine_test.cpp)
