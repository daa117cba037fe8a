# Socket pipes, stream services, sessions and the load-balancer client, over
# real loopback sockets.
add_library(net_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/net_test_support.cpp)
target_link_libraries(net_test_support PUBLIC wendro_server GTest::gtest)
wendro_warnings(net_test_support)

wendro_test(NAME stream_pipe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_pipe_test.cpp
  LIBS net_test_support wendro_server
  LABELS tsan
  TIMEOUT 60)

wendro_test(NAME stream_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_service_test.cpp
  LIBS net_test_support wendro_server
  LABELS tsan
  TIMEOUT 60)

wendro_test(NAME session_mgr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_mgr_test.cpp
  LIBS net_test_support wendro_server
  LABELS tsan
  TIMEOUT 120)

wendro_test(NAME loadbalancer_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loadbalancer_client_test.cpp
  LIBS net_test_support wendro_server
  LABELS tsan
  TIMEOUT 60)

wendro_test(NAME no_free_descriptor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/no_free_descriptor_test.cpp
  LIBS net_test_support wendro_server
  LABELS nosan
  TIMEOUT 30)
