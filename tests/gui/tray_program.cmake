# Tests of the tray program: start-up choices and the German catalogue
# (console toolkit, no display), and the program itself under Xvfb with a tray host against the
# backend double (fixed port: one at a time through the resource lock).
if(TARGET WendroClientGUI)
  wendro_test(NAME gui_tray_startup_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tray_startup_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/wx_console_environment.cpp
    LIBS wendro_gui)
  target_compile_definitions(gui_tray_startup_test PRIVATE WENDRO_TRAY_PROGRAM_DIR="${WENDRO_TRAY_PROGRAM_DIR}")
  add_dependencies(gui_tray_startup_test wendro_tray_program_files)
endif()

if(TARGET WendroClientGUI)
  add_library(wendro_test_clock_shift SHARED ${CMAKE_CURRENT_SOURCE_DIR}/clock_shift_preload.c)
  wendro_warnings(wendro_test_clock_shift)

  wendro_test(NAME gui_tray_program_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tray_program_test.cpp
    LIBS wendro_test_support wendro_backend_double_runner wendro_platform
    RESOURCE_LOCK backend_port
    TIMEOUT 120)
  target_compile_definitions(gui_tray_program_test PRIVATE WENDRO_TRAY_PROGRAM="$<TARGET_FILE:WendroClientGUI>"
    WENDRO_CLOCK_SHIFT_LIBRARY="$<TARGET_FILE:wendro_test_clock_shift>")
  add_dependencies(gui_tray_program_test WendroClientGUI wendro_test_clock_shift)
endif()
