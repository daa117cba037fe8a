# The SQL import's statement splitting, and whole FastCGI requests through the
# driver and the request handler (URL-encoded and multipart bodies included).
wendro_fuzz(NAME sql_import_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_import_fuzz.cpp
  LIBS wendro_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sql_import)
wendro_warnings(sql_import_fuzz)
wendro_fuzz(NAME fcgi_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_request_fuzz.cpp
  LIBS wendro_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fcgi_request)
wendro_warnings(fcgi_request_fuzz)

# Coverage feedback from the host's own code, not only from the fuzz drivers.
# The sanitizer runtime of the ASan fuzz build provides the hooks, so the
# tests linking these libraries still link.
if(WENDRO_SANITIZE STREQUAL "address")
  foreach(_lib wendro_server wendro_common wendro_common_server)
    if(TARGET ${_lib})
      target_compile_options(${_lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endif()
