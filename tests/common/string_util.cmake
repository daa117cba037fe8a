# The helper module with Server's variants of the path, file and URL members.
wendro_test(NAME string_util_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_util_test.cpp ${CMAKE_CURRENT_LIST_DIR}/utf_conversion_test.cpp
  LIBS wendro_common_server)
