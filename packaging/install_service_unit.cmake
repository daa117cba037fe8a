# Run by `cmake --install` (install(SCRIPT), after Server itself): writes the
# systemd unit with ExecStart naming Server under the prefix given now, so
# `--prefix /usr` gives /usr/bin/Server (DESTDIR is where files are put, never
# part of the path they name). The shipped unit says /usr/local/bin/Server.
# Set before this runs: WENDRO_UNIT_TEMPLATE, WENDRO_UNIT_STAGING_DIR.
file(READ "${WENDRO_UNIT_TEMPLATE}" _unit)
string(REPLACE "\nExecStart=/usr/local/bin/Server" "\nExecStart=${CMAKE_INSTALL_PREFIX}/bin/Server" _unit "${_unit}")
file(WRITE "${WENDRO_UNIT_STAGING_DIR}/drovanthel.service" "${_unit}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  FILES "${WENDRO_UNIT_STAGING_DIR}/drovanthel.service")
