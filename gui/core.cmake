# The toolkit-free core of the tray program, linked into wendro_gui.
include(${CMAKE_SOURCE_DIR}/gui/core/wendro_gui_core.cmake)
target_link_libraries(wendro_gui PUBLIC wendro_gui_core)
