# The readiness set: one-shot and lasting descriptors over real sockets.
wendro_test(NAME platform_readiness_set_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readiness_set_test.cpp
  LIBS wendro_platform
  LABELS tsan)
