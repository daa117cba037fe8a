# Run by `cmake --install` (install(SCRIPT), after the tray program itself):
# writes the desktop autostart entry, the application menu's entry and the
# polkit action with the program's
# path as installed now, so `--prefix P` and DESTDIR staging both name the
# place the program is run from (DESTDIR is where files are put, never part of
# the path they name). Set before this runs:
#   WENDRO_TRAY_INSTALL_DIR     the program directory, absolute or relative to the prefix
#   WENDRO_AUTOSTART_DIR        where the autostart entry goes
#   WENDRO_APPLICATIONS_DIR     where the menu's entry goes, absolute or relative to the prefix
#   WENDRO_POLKIT_ACTIONS_DIR   where the polkit action goes, absolute or relative to the prefix
#   WENDRO_DESKTOP_TEMPLATE, WENDRO_MENU_TEMPLATE, WENDRO_POLICY_TEMPLATE, WENDRO_STAGING_DIR
function(_wendro_under_prefix dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

_wendro_under_prefix("${WENDRO_TRAY_INSTALL_DIR}" WENDRO_PROGRAM_DIR)
set(WENDRO_TRAY_PROGRAM_PATH "${WENDRO_PROGRAM_DIR}/WendroClientGUI")
_wendro_under_prefix("${WENDRO_POLKIT_ACTIONS_DIR}" _actions_dir)
_wendro_under_prefix("${WENDRO_APPLICATIONS_DIR}" _applications_dir)

configure_file("${WENDRO_DESKTOP_TEMPLATE}" "${WENDRO_STAGING_DIR}/wendro-client.desktop" @ONLY)
configure_file("${WENDRO_MENU_TEMPLATE}" "${WENDRO_STAGING_DIR}/menu/wendro-client.desktop" @ONLY)
configure_file("${WENDRO_POLICY_TEMPLATE}" "${WENDRO_STAGING_DIR}/org.wendro.client.policy" @ONLY)
file(INSTALL DESTINATION "${WENDRO_AUTOSTART_DIR}" TYPE FILE FILES "${WENDRO_STAGING_DIR}/wendro-client.desktop")
file(INSTALL DESTINATION "${_applications_dir}" TYPE FILE FILES "${WENDRO_STAGING_DIR}/menu/wendro-client.desktop")
file(INSTALL DESTINATION "${_actions_dir}" TYPE FILE FILES "${WENDRO_STAGING_DIR}/org.wendro.client.policy")

if(NOT _actions_dir STREQUAL "/usr/share/polkit-1/actions")
  message(STATUS "polkit reads its actions from /usr/share/polkit-1/actions only: link "
    "${_actions_dir}/org.wendro.client.policy there, or the elevated windows of the tray program get no display")
endif()
