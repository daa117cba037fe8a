# The first-use setup: its defaults from a made-up machine (no display), the
# choices against the backend double, and the wizard as a real process under Xvfb.
wendro_test(NAME setup_defaults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_defaults_test.cpp
  LIBS wendro_gui)

wendro_test(NAME setup_choices_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_choices_test.cpp ${CMAKE_SOURCE_DIR}/tests/gui/wx_console_environment.cpp
  LIBS wendro_gui wendro_backend_double_runner
  RESOURCE_LOCK backend_port
  TIMEOUT 120)
