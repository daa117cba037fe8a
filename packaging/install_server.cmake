# Run by `cmake --install` (install(SCRIPT), after Server itself went to
# lib/wendro/), for the layout a Debian package has: the program in its own
# folder with "args.txt" beside it as a link to the configuration under etc,
# bin/Server a link to the program, and the systemd unit naming the program
# under the prefix given now (`--prefix /usr`: /usr/lib/wendro/Server and
# /etc/wendro/args.txt). DESTDIR is where files are put, never part of the
# paths they name. Set before this runs:
#   WENDRO_UNIT_TEMPLATE, WENDRO_ARGS_TEMPLATE, WENDRO_SERVER_STAGING_DIR
#   WENDRO_CONFIG_DIR   the configuration folder, absolute or relative to the
#                       prefix; empty: /etc/wendro for the prefixes / and /usr,
#                       else PREFIX/etc/wendro
set(_program_dir "${CMAKE_INSTALL_PREFIX}/lib/wendro")
string(REGEX REPLACE "/+$" "" _prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT WENDRO_CONFIG_DIR STREQUAL "")
  if(IS_ABSOLUTE "${WENDRO_CONFIG_DIR}")
    set(_config_dir "${WENDRO_CONFIG_DIR}")
  else()
    set(_config_dir "${CMAKE_INSTALL_PREFIX}/${WENDRO_CONFIG_DIR}")
  endif()
elseif(_prefix STREQUAL "" OR _prefix STREQUAL "/usr")
  set(_config_dir "/etc/wendro")
else()
  set(_config_dir "${_prefix}/etc/wendro")
endif()

set(_staging "${WENDRO_SERVER_STAGING_DIR}")
file(MAKE_DIRECTORY "${_staging}")

file(READ "${WENDRO_UNIT_TEMPLATE}" _unit)
string(REPLACE "/usr/local/lib/wendro/" "${_program_dir}/" _unit "${_unit}")
string(REPLACE "/usr/local/etc/wendro/args.txt" "${_config_dir}/args.txt" _unit "${_unit}")
file(WRITE "${_staging}/drovanthel.service" "${_unit}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  FILES "${_staging}/drovanthel.service")

# The program looks for args.txt in its own folder; the file itself is
# configuration and lives with the rest of it.
file(REMOVE "${_staging}/args.txt" "${_staging}/Server")
file(CREATE_LINK "${_config_dir}/args.txt" "${_staging}/args.txt" SYMBOLIC)
file(INSTALL DESTINATION "${_program_dir}" TYPE FILE FILES "${_staging}/args.txt")
file(CREATE_LINK "../lib/wendro/Server" "${_staging}/Server" SYMBOLIC)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE PROGRAM FILES "${_staging}/Server")

# An args.txt that is there already holds the administrator's settings: an
# install over it keeps it.
set(_installed_args "$ENV{DESTDIR}${_config_dir}/args.txt")
if(EXISTS "${_installed_args}" OR IS_SYMLINK "${_installed_args}")
  message(STATUS "Keeping: ${_installed_args}")
else()
  file(INSTALL DESTINATION "${_config_dir}" TYPE FILE FILES "${WENDRO_ARGS_TEMPLATE}")
endif()
