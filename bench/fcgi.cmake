# FastCGI front: a libfcgi responder to compare Server with (bench/fcgi_bench.sh,
# figures in bench/README.md). Built only where libfcgi-dev is installed.
find_path(WENDRO_FCGIAPP_INCLUDE fcgiapp.h)
find_library(WENDRO_FCGI_LIBRARY fcgi)
if(WENDRO_FCGIAPP_INCLUDE AND WENDRO_FCGI_LIBRARY)
  add_executable(fcgi_libfcgi_responder ${CMAKE_CURRENT_LIST_DIR}/fcgi_libfcgi_responder.c)
  target_include_directories(fcgi_libfcgi_responder SYSTEM PRIVATE ${WENDRO_FCGIAPP_INCLUDE})
  target_link_libraries(fcgi_libfcgi_responder PRIVATE ${WENDRO_FCGI_LIBRARY} Threads::Threads)
endif()
