# Host services: actions and output, files, settings readers, pipes and
# throttlers, the thread pool. The threaded suites also run under TSan.
wendro_test(NAME action_output_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/action_output_test.cpp
  LIBS wendro_server
  LABELS tsan)
wendro_test(NAME file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_test.cpp
  LIBS wendro_server)
wendro_test(NAME settings_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_reader_test.cpp
  LIBS wendro_server
  LABELS tsan)
wendro_test(NAME memory_pipe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_pipe_test.cpp
  LIBS wendro_server
  LABELS tsan)
wendro_test(NAME pipe_throttler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_throttler_test.cpp
  LIBS wendro_server
  LABELS tsan)
wendro_test(NAME thread_pool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_pool_test.cpp
  LIBS wendro_server
  LABELS tsan)

# Per-thread output through the FastCGI port in-process (nested calls, a peer
# that stops reading).
wendro_test(NAME output_port_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/output_port_test.cpp ${CMAKE_SOURCE_DIR}/tests/server/web/fcgi_test_main.cpp
  LIBS wendro_server wendro_fcgi_raw_client
  LABELS tsan
  TIMEOUT 60)
