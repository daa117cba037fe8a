# Tick counter, secure random source, temporary folder, program path, current directory.
wendro_test(NAME platform_basics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_basics_test.cpp
  LIBS wendro_platform)
