# The tray program WendroClientGUI and its program directory. In the build tree
# the executable lands in ${WENDRO_TRAY_PROGRAM_DIR} beside what it reads from
# its own directory (icons, logo, information texts, the compiled catalogues),
# so tests run it from there. `cmake --install` lays out the same directory
# under ${WENDRO_TRAY_INSTALL_DIR}, an autostart entry for the desktop and the
# polkit action that lets its elevated windows (pkexec) reach the display.
set(WENDRO_TRAY_PROGRAM_DIR ${CMAKE_BINARY_DIR}/program CACHE INTERNAL "The tray program's directory in the build tree")
set(WENDRO_TRAY_INSTALL_DIR lib/wendro-client CACHE STRING "Program directory of the tray program, relative to the install prefix")
set(WENDRO_AUTOSTART_DIR /etc/xdg/autostart CACHE STRING "Where the desktop's autostart entries live")
# polkit reads its actions from /usr/share/polkit-1/actions alone, whatever the prefix.
set(WENDRO_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions CACHE STRING "Where polkit actions go, absolute or relative to the install prefix")

add_executable(WendroClientGUI ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(WendroClientGUI PRIVATE wendro_gui)
wendro_warnings(WendroClientGUI)
set_target_properties(WendroClientGUI PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WENDRO_TRAY_PROGRAM_DIR})

set(_tray_resources ${CMAKE_SOURCE_DIR}/resources)
file(GLOB _tray_icons CONFIGURE_DEPENDS ${_tray_resources}/icons/*.ico)
set(_tray_files ${_tray_icons} ${_tray_resources}/logo1.png ${_tray_resources}/info.txt ${_tray_resources}/info_de.txt)

# Catalogues: resources/lang/<code>/wendro.po -> lang/<code>/LC_MESSAGES/wendro.mo.
find_program(WENDRO_MSGFMT msgfmt REQUIRED)
file(GLOB _tray_po CONFIGURE_DEPENDS ${_tray_resources}/lang/*/wendro.po)
set(_tray_outputs)
foreach(_po ${_tray_po})
  get_filename_component(_lang_dir ${_po} DIRECTORY)
  get_filename_component(_lang ${_lang_dir} NAME)
  set(_mo ${WENDRO_TRAY_PROGRAM_DIR}/lang/${_lang}/LC_MESSAGES/wendro.mo)
  add_custom_command(OUTPUT ${_mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WENDRO_TRAY_PROGRAM_DIR}/lang/${_lang}/LC_MESSAGES
    COMMAND ${WENDRO_MSGFMT} --check-format -o ${_mo} ${_po}
    DEPENDS ${_po}
    COMMENT "Catalogue ${_lang}")
  list(APPEND _tray_outputs ${_mo})
  install(FILES ${_mo} DESTINATION ${WENDRO_TRAY_INSTALL_DIR}/lang/${_lang}/LC_MESSAGES)
endforeach()

foreach(_f ${_tray_files})
  get_filename_component(_name ${_f} NAME)
  add_custom_command(OUTPUT ${WENDRO_TRAY_PROGRAM_DIR}/${_name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_f} ${WENDRO_TRAY_PROGRAM_DIR}/${_name}
    DEPENDS ${_f})
  list(APPEND _tray_outputs ${WENDRO_TRAY_PROGRAM_DIR}/${_name})
endforeach()
add_custom_target(wendro_tray_program_files ALL DEPENDS ${_tray_outputs})
add_dependencies(WendroClientGUI wendro_tray_program_files)

install(TARGETS WendroClientGUI RUNTIME DESTINATION ${WENDRO_TRAY_INSTALL_DIR})
install(FILES ${_tray_files} DESTINATION ${WENDRO_TRAY_INSTALL_DIR})
# The autostart entry and the polkit action name the program's installed path,
# which only the install step knows (--prefix, DESTDIR).
install(CODE "
  set(WENDRO_TRAY_INSTALL_DIR [[${WENDRO_TRAY_INSTALL_DIR}]])
  if(NOT DEFINED WENDRO_AUTOSTART_DIR)
    set(WENDRO_AUTOSTART_DIR [[${WENDRO_AUTOSTART_DIR}]])
  endif()
  set(WENDRO_POLKIT_ACTIONS_DIR [[${WENDRO_POLKIT_ACTIONS_DIR}]])
  set(WENDRO_DESKTOP_TEMPLATE [[${_tray_resources}/wendro-client.desktop.in]])
  set(WENDRO_POLICY_TEMPLATE [[${CMAKE_SOURCE_DIR}/packaging/org.wendro.client.policy.in]])
  set(WENDRO_STAGING_DIR [[${CMAKE_CURRENT_BINARY_DIR}/install-entries]])
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/packaging/install_tray_entries.cmake)

