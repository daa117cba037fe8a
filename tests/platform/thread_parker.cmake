# The thread parker: kept wakes and sleeps until a wake.
wendro_test(NAME platform_thread_parker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_parker_test.cpp
  LIBS wendro_platform
  LABELS tsan)
