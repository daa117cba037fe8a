# The tray program's backend reply readers and percent decoder over arbitrary
# bytes. They live in the toolkit-free library wendro_gui_core, so the fuzz
# build needs no wxWidgets.
include(${CMAKE_SOURCE_DIR}/gui/core/wendro_gui_core.cmake)
foreach(_reader backup_dirs:1 status:2 log_points:3 log_data:4 status_detail:5 percent_decode:6)
  string(REPLACE ":" ";" _pair ${_reader})
  list(GET _pair 0 _name)
  list(GET _pair 1 _number)
  wendro_fuzz(NAME gui_${_name}_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_replies_fuzz.cpp
    LIBS wendro_gui_core
    SECONDS 8
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/gui_replies_corpus/${_name})
  target_compile_definitions(gui_${_name}_fuzz PRIVATE GUI_FUZZ_READER=${_number})
  wendro_warnings(gui_${_name}_fuzz)
endforeach()
