# The tray program's code that needs no toolkit: its own string helpers, its
# settings reader, the backend framing and the reply readers, the menu
# contents, the poller's state files and the default directory names. Its
# headers are beside the sources (gui/core/*.h). Included by the gui/ build
# and by the fuzz build (which may have the toolkit off); defined once.
# A new source file here is one more line in the list.
if(NOT TARGET wendro_gui_core)
  if(NOT TARGET PkgConfig::JSONCPP)
    pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  endif()
  set(_gui_core_dir ${CMAKE_SOURCE_DIR}/gui/core)
  add_library(wendro_gui_core STATIC
    ${_gui_core_dir}/backend_framing.cpp
    ${_gui_core_dir}/backend_replies.cpp
    ${_gui_core_dir}/dir_names.cpp
    ${_gui_core_dir}/poll_state.cpp
    ${_gui_core_dir}/settings_reader.cpp
    ${_gui_core_dir}/settings_values.cpp
    ${_gui_core_dir}/setup_choices.cpp
    ${_gui_core_dir}/setup_defaults.cpp
    ${_gui_core_dir}/state_files.cpp
    ${_gui_core_dir}/tray_helpers.cpp
    ${_gui_core_dir}/tray_menu.cpp)
  target_include_directories(wendro_gui_core PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(wendro_gui_core PUBLIC wendro_common wendro_platform PkgConfig::JSONCPP)
  wendro_warnings(wendro_gui_core)
  if(WENDRO_BUILD_FUZZ)
    # Coverage feedback for the fuzz targets that drive the readers.
    target_compile_options(wendro_gui_core PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endif()
