# The tray program's code that needs no toolkit: its own string helpers, its
# settings reader, the backend framing and the reply readers. Included by the
# gui/ build and by the fuzz build (which may have the toolkit off); defined once.
if(NOT TARGET wendro_gui_core)
  if(NOT TARGET PkgConfig::JSONCPP)
    pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  endif()
  file(GLOB _gui_core_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/gui/core/*.cpp)
  add_library(wendro_gui_core STATIC ${_gui_core_sources})
  target_include_directories(wendro_gui_core PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(wendro_gui_core PUBLIC wendro_common wendro_platform PkgConfig::JSONCPP)
  wendro_warnings(wendro_gui_core)
  if(WENDRO_BUILD_FUZZ)
    # Coverage feedback for the fuzz targets that drive the readers.
    target_compile_options(wendro_gui_core PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endif()
