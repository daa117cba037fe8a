# Tests of the settings and backup-paths windows: their logic without a
# display (the tray core, linked without the toolkit); the windows in this process under Xvfb against the backend double;
# and the modes "settings" and "paths" as real processes (fixed backend port:
# one at a time through the resource lock).
wendro_test(NAME gui_settings_values_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_values_test.cpp
  LIBS wendro_gui_core wendro_test_support)

# German through a catalogue built from the windows' .de.po-part files.
find_program(WENDRO_W1_MSGUNIQ msguniq REQUIRED)
find_program(WENDRO_W1_MSGFMT msgfmt REQUIRED)
set(_w1_lang ${CMAKE_CURRENT_BINARY_DIR}/settings_windows_lang)
set(_w1_po ${CMAKE_CURRENT_BINARY_DIR}/settings_windows_de.po)
set(_w1_mo ${_w1_lang}/de/LC_MESSAGES/wendro.mo)
set(_w1_parts
  ${CMAKE_CURRENT_SOURCE_DIR}/settings_catalogue_header.po
  ${CMAKE_SOURCE_DIR}/gui/dialogs/settings.de.po-part
  ${CMAKE_SOURCE_DIR}/gui/dialogs/config_path.de.po-part)
add_custom_command(OUTPUT ${_w1_mo}
  COMMAND ${CMAKE_COMMAND} -E cat ${_w1_parts} > ${_w1_po}.all
  COMMAND ${WENDRO_W1_MSGUNIQ} --use-first -o ${_w1_po} ${_w1_po}.all
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_w1_lang}/de/LC_MESSAGES
  COMMAND ${WENDRO_W1_MSGFMT} --check-format -o ${_w1_mo} ${_w1_po}
  DEPENDS ${_w1_parts}
  COMMENT "Test catalogue of the settings and backup-paths windows")
add_custom_target(settings_windows_catalogue DEPENDS ${_w1_mo})

wendro_test(NAME gui_settings_window_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_window_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/toolkit_on_x.cpp
  LIBS wendro_gui wendro_backend_double_runner wendro_test_support
  RESOURCE_LOCK backend_port
  TIMEOUT 180)
target_compile_definitions(gui_settings_window_test PRIVATE
  WENDRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" WENDRO_W1_LANG_DIR="${_w1_lang}")
add_dependencies(gui_settings_window_test settings_windows_catalogue)

if(TARGET WendroClientGUI)
  wendro_test(NAME gui_window_modes_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window_modes_test.cpp
    LIBS wendro_backend_double_runner wendro_test_support
    RESOURCE_LOCK backend_port
    TIMEOUT 180)
  target_compile_definitions(gui_window_modes_test PRIVATE
    WENDRO_CLIENT_GUI="$<TARGET_FILE:WendroClientGUI>" WENDRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(gui_window_modes_test WendroClientGUI)
endif()

# The same windows and the logs, status and setup windows on a desktop: openbox
# places and focuses them, xdotool clicks and types.
wendro_test(NAME gui_windows_desktop_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/windows_desktop_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/toolkit_on_x.cpp
  LIBS wendro_gui wendro_backend_double_runner wendro_test_support
  RESOURCE_LOCK backend_port
  TIMEOUT 180)
target_compile_definitions(gui_windows_desktop_test PRIVATE WENDRO_X_WINDOW_MANAGER=1)

# Where every window of the modes and the tray's status window come up under
# openbox, each the first window of its process.
if(TARGET WendroClientGUI)
  wendro_test(NAME gui_windows_placement_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/windows_placement_test.cpp
    LIBS wendro_backend_double_runner wendro_test_support wendro_platform
    RESOURCE_LOCK backend_port
    TIMEOUT 180)
  target_compile_definitions(gui_windows_placement_test PRIVATE WENDRO_CLIENT_GUI="$<TARGET_FILE:WendroClientGUI>")
  add_dependencies(gui_windows_placement_test WendroClientGUI)
endif()
