# The service layer talks to systemd through libsystemd's sd_notify.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(wendro_platform PUBLIC PkgConfig::SYSTEMD)
