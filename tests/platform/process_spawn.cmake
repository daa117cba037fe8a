# Starting programs (platform/process_spawn): real child processes, stand-ins on PATH.
wendro_test(NAME platform_process_spawn_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/process_spawn_test.cpp
  LIBS wendro_platform wendro_test_support
  LABELS tsan)
