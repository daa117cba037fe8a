# Locks and conditions of the host (also run under the thread sanitizer).
wendro_test(NAME locks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/locks_test.cpp
  LIBS wendro_server
  LABELS tsan)
