# The first-use setup: its defaults from a made-up machine (no display), the
# choices against the backend double, and the wizard as a real process under Xvfb.
wendro_test(NAME setup_defaults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_defaults_test.cpp
  LIBS wendro_gui)
