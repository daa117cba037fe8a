# Socket pipes, stream services, sessions and the load-balancer client, over
# real loopback sockets.
add_library(net_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/net_test_support.cpp)
target_link_libraries(net_test_support PUBLIC wendro_server GTest::gtest)
wendro_warnings(net_test_support)

wendro_test(NAME net_stream_pipe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_stream_pipe_test.cpp
  LIBS net_test_support wendro_server
  LABELS tsan
  TIMEOUT 60)

wendro_test(NAME net_stream_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_stream_service_test.cpp
  LIBS net_test_support wendro_server
  LABELS tsan
  TIMEOUT 60)

wendro_test(NAME net_session_mgr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_session_mgr_test.cpp
  LIBS net_test_support wendro_server
  LABELS tsan
  TIMEOUT 120)

wendro_test(NAME net_loadbalancer_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_loadbalancer_client_test.cpp
  LIBS net_test_support wendro_server
  LABELS tsan
  TIMEOUT 60)

wendro_test(NAME net_no_descriptor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_no_descriptor_test.cpp
  LIBS net_test_support wendro_server
  LABELS nosan
  TIMEOUT 30)
