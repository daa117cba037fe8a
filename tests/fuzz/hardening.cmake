# The SQL import's statement splitting, and whole FastCGI requests through the
# driver and the request handler (URL-encoded and multipart bodies included).
wendro_fuzz(NAME sql_import_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_import_fuzz.cpp
  LIBS wendro_server
  SECONDS 8
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sql_import)
wendro_warnings(sql_import_fuzz)
wendro_fuzz(NAME fcgi_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_request_fuzz.cpp
  LIBS wendro_server
  SECONDS 8
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fcgi_request)
wendro_warnings(fcgi_request_fuzz)

