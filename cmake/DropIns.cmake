# Folders that several people add to include every *.cmake file beside their
# CMakeLists.txt, so each module brings its own targets without editing a shared list.
macro(wendro_include_dropins)
  file(GLOB _wendro_dropins CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _wendro_dropins)
  foreach(_f ${_wendro_dropins})
    include(${_f})
  endforeach()
endmacro()
