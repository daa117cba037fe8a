# The server object's random numbers: MT19937 reference values and the secure source.
wendro_test(NAME random_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/random_test.cpp
  LIBS wendro_server
  LABELS tsan)
