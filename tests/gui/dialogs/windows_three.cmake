# Tests of the status, logs and information windows: their texts and
# comparisons as plain functions (console toolkit, no display; German through a
# catalogue built from the windows' .de.po-part files), and the windows
# themselves in this process under Xvfb against the backend double (fixed port:
# RESOURCE_LOCK backend_port).
if(TARGET wendro_gui)
  find_program(WENDRO_W3_MSGFMT msgfmt REQUIRED)
  set(_w3_lang ${CMAKE_CURRENT_BINARY_DIR}/status_windows_lang)
  set(_w3_po ${CMAKE_CURRENT_BINARY_DIR}/status_windows_de.po)
  set(_w3_mo ${_w3_lang}/de/LC_MESSAGES/wendro.mo)
  set(_w3_parts
    ${CMAKE_CURRENT_SOURCE_DIR}/status_catalogue_header.po
    ${CMAKE_SOURCE_DIR}/gui/dialogs/status.de.po-part
    ${CMAKE_SOURCE_DIR}/gui/dialogs/logs.de.po-part
    ${CMAKE_SOURCE_DIR}/gui/dialogs/info.de.po-part)
  add_custom_command(OUTPUT ${_w3_mo}
    COMMAND ${CMAKE_COMMAND} -E cat ${_w3_parts} > ${_w3_po}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_w3_lang}/de/LC_MESSAGES
    COMMAND ${WENDRO_W3_MSGFMT} --check-format -o ${_w3_mo} ${_w3_po}
    DEPENDS ${_w3_parts}
    COMMENT "Test catalogue of the status, logs and information windows")
  add_custom_target(status_windows_catalogue DEPENDS ${_w3_mo})

  wendro_test(NAME gui_status_text_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/status_text_test.cpp ${CMAKE_SOURCE_DIR}/tests/gui/wx_console_environment.cpp
    LIBS wendro_gui)
  target_compile_definitions(gui_status_text_test PRIVATE WENDRO_W3_LANG_DIR="${_w3_lang}")
  add_dependencies(gui_status_text_test status_windows_catalogue)

  wendro_test(NAME gui_status_window_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/status_window_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/toolkit_on_x.cpp
    LIBS wendro_gui wendro_backend_double_runner wendro_test_support
    RESOURCE_LOCK backend_port
    LABELS nosan
    TIMEOUT 120)
  target_compile_definitions(gui_status_window_test PRIVATE WENDRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The picture taker behind scripts/screenshots (not a test).
if(TARGET WendroClientGUI)
  add_executable(wendro_screenshots ${CMAKE_CURRENT_SOURCE_DIR}/screenshots.cpp)
  target_link_libraries(wendro_screenshots PRIVATE wendro_test_support wendro_backend_double_runner)
  target_compile_definitions(wendro_screenshots PRIVATE WENDRO_TRAY_PROGRAM="$<TARGET_FILE:WendroClientGUI>")
  add_dependencies(wendro_screenshots WendroClientGUI wendro_backend_double)
  wendro_warnings(wendro_screenshots)
endif()
