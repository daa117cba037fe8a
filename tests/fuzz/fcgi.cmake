# The FastCGI driver and the multipart splitter from arbitrary bytes.
wendro_fuzz(NAME fcgi_driver_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_driver_fuzz.cpp
  LIBS wendro_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fcgi_driver)
wendro_fuzz(NAME multipart_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/multipart_fuzz.cpp
  LIBS wendro_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/multipart)
