# The readiness set (one-shot and lasting descriptors) and the thread parker.
wendro_test(NAME platform_readiness_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readiness_test.cpp
  LIBS wendro_platform
  LABELS tsan)
