# A raw FastCGI client over a socket, for record-level tests of the FastCGI port.
add_library(wendro_fcgi_raw_client STATIC ${CMAKE_CURRENT_LIST_DIR}/fcgi_raw_client.cpp)
target_include_directories(wendro_fcgi_raw_client PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(wendro_fcgi_raw_client PUBLIC wendro_platform)
wendro_warnings(wendro_fcgi_raw_client)
