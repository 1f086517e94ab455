st_add_test(visibility_tests
  visibility/visibility_messages_test.cpp
  visibility/visibility_link_test.cpp
  visibility/visibility_routine_test.cpp)
