# The first-use setup: its defaults from a made-up machine (no display, the
# tray core without the toolkit), the choices against the backend double, and
# the wizard as a real process under Xvfb.
wendro_test(NAME setup_defaults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_defaults_test.cpp
  LIBS wendro_gui_core)

wendro_test(NAME setup_choices_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_choices_test.cpp ${CMAKE_SOURCE_DIR}/tests/gui/wx_console_environment.cpp
  LIBS wendro_gui wendro_backend_double_runner
  RESOURCE_LOCK backend_port
  TIMEOUT 120)

# The wizard as a real process on a private X desktop: run by the driver (the
# launcher's mode sequence plus simulated input) and by the tray program itself.
if(TARGET WendroClientGUI)
  add_executable(setup_wizard_driver ${CMAKE_CURRENT_LIST_DIR}/setup_wizard_driver.cpp)
  target_link_libraries(setup_wizard_driver PRIVATE wendro_gui)
  wendro_warnings(setup_wizard_driver)

  wendro_test(NAME setup_wizard_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_wizard_test.cpp
    LIBS wendro_test_support wendro_backend_double_runner wendro_platform
    RESOURCE_LOCK backend_port
    LABELS nosan
    TIMEOUT 180)
  target_compile_definitions(setup_wizard_test PRIVATE
    WENDRO_SETUP_WIZARD_DRIVER="$<TARGET_FILE:setup_wizard_driver>"
    WENDRO_TRAY_PROGRAM="$<TARGET_FILE:WendroClientGUI>"
    WENDRO_TRAY_PROGRAM_DIR="${WENDRO_TRAY_PROGRAM_DIR}/")
  add_dependencies(setup_wizard_test setup_wizard_driver WendroClientGUI)
endif()
