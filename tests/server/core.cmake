# Host core: start-up, service mode, the server object, logging, plug-ins,
# threads and crash dumps. The child-process suites run the real Server with
# the test plug-ins.
set(_core_defs
  SERVER_EXE="$<TARGET_FILE:Server>"
  TEST_PLUGIN="$<TARGET_FILE:wendro_test_plugin>"
  TEST_PLUGIN_LOAD_ONLY="$<TARGET_FILE:wendro_test_plugin_load_only>"
  TEST_PLUGIN_UNLOAD_ONLY="$<TARGET_FILE:wendro_test_plugin_unload_only>"
  HELLO_PLUGIN="$<TARGET_FILE:wendro_example_hello>")
set(_core_deps Server wendro_example_hello wendro_test_plugin wendro_test_plugin_load_only wendro_test_plugin_unload_only)

wendro_test(NAME startup_options_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_options_test.cpp
  LIBS wendro_server)

wendro_test(NAME logger_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_test.cpp
  LIBS wendro_server wendro_test_support wendro_fcgi_raw_client
  LABELS tsan)

wendro_test(NAME quenlix_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quenlix_test.cpp
  LIBS wendro_server wendro_test_support
  LABELS tsan)

wendro_test(NAME plugin_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_table_test.cpp
  LIBS wendro_server wendro_test_support
  LABELS tsan)

wendro_test(NAME startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS wendro_server wendro_test_support
  RESOURCE_LOCK server_default_port)

wendro_test(NAME service_mode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_mode_test.cpp
  LIBS wendro_server wendro_test_support)

# Deliberate crashes: their own signal handling does not mix with a sanitizer's.
wendro_test(NAME crash_guard_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_guard_test.cpp
  LIBS wendro_server wendro_test_support
  LABELS nosan)


wendro_test(NAME run_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_server_test.cpp
  LIBS wendro_server wendro_test_support
  LABELS tsan)

foreach(_t startup_options_test logger_test quenlix_test plugin_table_test
    startup_test service_mode_test crash_guard_test run_server_test)
  target_compile_definitions(${_t} PRIVATE ${_core_defs})
  target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugins)
  add_dependencies(${_t} ${_core_deps})
endforeach()
