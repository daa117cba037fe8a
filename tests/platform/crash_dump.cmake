# The crash-dump writer and its local-time helper.
wendro_test(NAME crash_dump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_dump_test.cpp
  LIBS wendro_platform wendro_test_support)
