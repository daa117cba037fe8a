# The Server executable and its service unit.
add_executable(Server ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(Server PRIVATE wendro_server)
wendro_warnings(Server)
install(TARGETS Server RUNTIME DESTINATION bin)

# The unit names the installed program: the shipped file says /usr/local/bin.
include(GNUInstallDirs)
file(READ ${CMAKE_SOURCE_DIR}/packaging/drovanthel.service _wendro_unit)
string(REPLACE "/usr/local/bin/" "${CMAKE_INSTALL_FULL_BINDIR}/" _wendro_unit "${_wendro_unit}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/drovanthel.service "${_wendro_unit}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/drovanthel.service DESTINATION lib/systemd/system)
