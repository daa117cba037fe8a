# Tests of the tray program's core (gui/core, linked without the toolkit):
# helpers, settings reader, menu contents, state files, the poll's state
# derivation and reply readers; and the backend connection and commands
# against the backend double on the fixed port 35623 (toolkit sockets in a
# console application, no display; one at a time through the resource lock).
wendro_test(NAME gui_tray_core_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tray_helpers_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/settings_reader_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tray_menu_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/state_files_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tray_state_test.cpp
  LIBS wendro_gui_core wendro_test_support)

wendro_test(NAME gui_backend_replies_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/backend_replies_test.cpp
  LIBS wendro_gui_core)

wendro_test(NAME gui_backend_exchange_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/backend_exchange_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/backend_commands_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/wx_console_environment.cpp ${CMAKE_CURRENT_SOURCE_DIR}/wx_text_test.cpp
  LIBS wendro_gui wendro_backend_double_runner
  RESOURCE_LOCK backend_port
  TIMEOUT 120)
