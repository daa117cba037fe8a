# wendro_component(NAME target SOURCES ... USES ...)
# The static library of one folder of the host: its sources, and the libraries
# it uses, which it links publicly. The build refuses a use it does not list,
# two ways:
# - the include check: every #include "..." of the folder's sources and
#   headers names a header of the folder itself, of the plug-in contract
#   (server/interface/) or of a folder whose library is listed in USES;
# - the link check (builds without sanitizers): the library's objects, linked
#   as one shared object with what it lists, leave no symbol undefined.
# A folder whose library is not made here names itself with wendro_folder.
function(wendro_component)
  cmake_parse_arguments(C "" "NAME" "SOURCES;USES" ${ARGN})
  add_library(${C_NAME} STATIC ${C_SOURCES})
  target_include_directories(${C_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${C_NAME} PUBLIC ${C_USES})
  wendro_warnings(${C_NAME})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  wendro_folder(${C_NAME} ${folder})

  set(allowed "")
  foreach(used IN LISTS C_USES)
    if(used MATCHES "^wendro_")
      list(APPEND allowed "$<TARGET_PROPERTY:${used},WENDRO_FOLDER>")
    endif()
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(TRANSFORM C_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  # Lists go to the script joined with "|": a command line keeps no ";".
  string(JOIN "|" allowed_text ${allowed})
  string(JOIN "|" files_text ${sources} ${headers})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${C_NAME}.includes_checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DTARGET=${C_NAME}" "-DFOLDER=${folder}" "-DALLOWED=${allowed_text}"
      "-DFILES=${files_text}" "-DSTAMP=${stamp}" -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${sources} ${headers} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${C_NAME}"
    VERBATIM)
  target_sources(${C_NAME} PRIVATE ${stamp})

  if(WENDRO_SANITIZE STREQUAL "" AND NOT WENDRO_BUILD_FUZZ)
    add_library(${C_NAME}_link_check SHARED ${CMAKE_SOURCE_DIR}/cmake/link_check.c)
    target_link_libraries(${C_NAME}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${C_NAME}>")
    target_link_options(${C_NAME}_link_check PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# The folder (from the repository root) whose headers belong to target.
function(wendro_folder target folder)
  set_target_properties(${target} PROPERTIES WENDRO_FOLDER ${folder})
endfunction()
