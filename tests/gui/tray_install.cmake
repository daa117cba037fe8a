# The tray program as `cmake --install` lays it out: program directory,
# autostart entry and polkit action, staged with DESTDIR under fresh prefixes.
if(TARGET WendroClientGUI)
  wendro_test(NAME gui_tray_install_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tray_install_test.cpp
    LIBS wendro_test_support
    # Installs from one build tree share its staging files and manifest.
    RESOURCE_LOCK install_tree
    TIMEOUT 120)
  target_compile_definitions(gui_tray_install_test PRIVATE WENDRO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    WENDRO_CMAKE="${CMAKE_COMMAND}")
endif()
