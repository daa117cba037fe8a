# FastCGI front: the driver and the multipart parser from byte strings.
wendro_test(NAME fcgi_protocol_driver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_protocol_driver_test.cpp
  LIBS wendro_server)

wendro_test(NAME multipart_parser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/multipart_parser_test.cpp
  LIBS wendro_server)

# The FastCGI port over real sockets, in-process with the test actions.
wendro_test(NAME fcgi_listener_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_listener_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fcgi_test_main.cpp
  LIBS wendro_server wendro_fcgi_raw_client wendro_test_support
  LABELS tsan
  TIMEOUT 120)

wendro_test(NAME fcgi_no_workers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_no_workers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fcgi_test_main.cpp
  LIBS wendro_server wendro_fcgi_raw_client
  LABELS tsan)

# Through a real nginx started by the test.
wendro_test(NAME fcgi_nginx_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_nginx_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fcgi_test_main.cpp
  LIBS wendro_server wendro_test_support
  LABELS tsan
  TIMEOUT 180)

# Through the Server program with the example plug-in, behind nginx.
set(_fcgi_hello "")
foreach(_candidate wendro_example_hello hello)
  if(NOT _fcgi_hello AND TARGET ${_candidate})
    set(_fcgi_hello ${_candidate})
  endif()
endforeach()
if(TARGET Server AND _fcgi_hello)
  wendro_test(NAME fcgi_server_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_server_test.cpp
    LIBS wendro_test_support
    TIMEOUT 60)
  target_compile_definitions(fcgi_server_test PRIVATE
    WENDRO_SERVER_PROGRAM="$<TARGET_FILE:Server>" WENDRO_HELLO_PLUGIN="$<TARGET_FILE:${_fcgi_hello}>")
  add_dependencies(fcgi_server_test Server ${_fcgi_hello})
endif()
