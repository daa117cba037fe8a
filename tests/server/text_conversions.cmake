# The server object's conversion slots (UTF-8, UTF-16 and UTF-32 bytes).
wendro_test(NAME text_conversions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_conversions_test.cpp
  LIBS wendro_server)
