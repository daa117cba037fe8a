# The FastCGI driver and the multipart splitter from arbitrary bytes. Their
# sources are compiled into the targets too, so that the fuzzer's coverage
# sees them (the library itself is built without coverage instrumentation).
wendro_fuzz(NAME fcgi_driver_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_driver_fuzz.cpp ${CMAKE_SOURCE_DIR}/server/web/fcgi_protocol_driver.cpp
  LIBS wendro_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fcgi_driver)
wendro_fuzz(NAME multipart_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/multipart_fuzz.cpp ${CMAKE_SOURCE_DIR}/server/web/multipart_parser.cpp
  LIBS wendro_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/multipart)
