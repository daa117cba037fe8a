# The helper module's text functions over arbitrary bytes.
wendro_fuzz(NAME string_util_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_util_fuzz.cpp
  LIBS wendro_common_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/string_util_corpus)
