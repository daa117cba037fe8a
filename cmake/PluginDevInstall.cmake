# What a plug-in author builds against, as a -dev package lays it out: the
# contract's headers in include/wendro/, a pkg-config file and a CMake package
# file. The headers need nothing but the C++ standard library, so neither file
# names a library to link: a plug-in reaches the host only through IServer.
file(GLOB WENDRO_CONTRACT_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/interface/*.h)
install(FILES ${WENDRO_CONTRACT_HEADERS} DESTINATION include/wendro)

# The pkg-config file names the prefix given to `cmake --install` (--prefix),
# which only the install step knows; it is made in the build tree then and
# installed from there (DESTDIR staging leaves the prefix as it is).
set(WENDRO_PLUGIN_PC_STAGING ${CMAKE_BINARY_DIR}/plugin-dev/wendro-plugin.pc)
install(CODE "
  set(WENDRO_VERSION [[${PROJECT_VERSION}]])
  set(WENDRO_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file([[${CMAKE_SOURCE_DIR}/cmake/plugin-dev/wendro-plugin.pc.in]] [[${WENDRO_PLUGIN_PC_STAGING}]] @ONLY)
")
install(FILES ${WENDRO_PLUGIN_PC_STAGING} DESTINATION share/pkgconfig)

# find_package(WendroPlugin) -> the target Wendro::plugin. The file finds the
# headers from its own place, so it needs no prefix written into it.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/plugin-dev/WendroPluginConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/plugin-dev/WendroPluginConfig.cmake
  ${CMAKE_BINARY_DIR}/plugin-dev/WendroPluginConfigVersion.cmake
  DESTINATION share/cmake/WendroPlugin)

# The author's guide, the example plug-in's source and the nginx site snippet
# that the guide and the README point to, where Debian keeps a package's
# documentation.
install(FILES ${CMAKE_SOURCE_DIR}/docs/plugin-guide.md DESTINATION share/doc/wendro)
install(FILES ${CMAKE_SOURCE_DIR}/examples/hello/hello_plugin.cpp ${CMAKE_SOURCE_DIR}/packaging/nginx-wendro.conf
  DESTINATION share/doc/wendro/examples)
