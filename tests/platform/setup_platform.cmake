# The platform services under the first-use setup: registry, local users,
# environment expansion, program-files folders and the volume namespace.
wendro_test(NAME setup_platform_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_platform_test.cpp
  LIBS wendro_platform)
