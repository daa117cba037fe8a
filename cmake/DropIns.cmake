# The test folders (except tests/fuzz) include every *.cmake file beside their
# CMakeLists.txt, one per suite. The product folders list their sources and
# targets in their own CMakeLists.txt instead.
macro(wendro_include_dropins)
  file(GLOB _wendro_dropins CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _wendro_dropins)
  foreach(_f ${_wendro_dropins})
    include(${_f})
  endforeach()
endmacro()
