# The settings-text parser shared by both programs' settings readers.
wendro_test(NAME settings_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_text_test.cpp
  LIBS wendro_common)
