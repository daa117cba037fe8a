# The settings-text parser from arbitrary bytes.
wendro_fuzz(NAME settings_text_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_text_fuzz.cpp
  LIBS wendro_common
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/settings_text)
