# Load and fault tests of the FastCGI port and of the database layer. Kept out
# of the sanitizer passes (timing and descriptor counts); run one at a time.
# scripts/soak runs the same tests with long bounds (WENDRO_LOAD_* variables).
add_library(wendro_load_client STATIC ${CMAKE_CURRENT_LIST_DIR}/http_load_client.cpp)
target_include_directories(wendro_load_client PUBLIC ${CMAKE_SOURCE_DIR})
wendro_warnings(wendro_load_client)

wendro_test(NAME http_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_load_test.cpp ${CMAKE_SOURCE_DIR}/tests/server/web/fcgi_test_main.cpp
  LIBS wendro_server wendro_load_client wendro_fcgi_raw_client wendro_test_support
  LABELS nosan
  RESOURCE_LOCK wendro_load
  TIMEOUT 600)

# The database layer: contended writers, and a writer process killed mid-write.
add_executable(load_db_writer ${CMAKE_CURRENT_LIST_DIR}/db_writer_child.cpp)
target_link_libraries(load_db_writer PRIVATE wendro_server)
wendro_warnings(load_db_writer)
wendro_test(NAME db_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_load_test.cpp
  LIBS wendro_server wendro_test_support
  LABELS nosan
  RESOURCE_LOCK wendro_load
  TIMEOUT 600)
target_compile_definitions(db_load_test PRIVATE WENDRO_DB_WRITER="$<TARGET_FILE:load_db_writer>")
add_dependencies(db_load_test load_db_writer)

# Peers that hold the port up: non-reading, idle, half-sent, huge announced
# and real bodies, forms of many fields, multiplexed and malformed records.
wendro_test(NAME fcgi_hostile_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fcgi_hostile_peer_test.cpp ${CMAKE_SOURCE_DIR}/tests/server/web/fcgi_test_main.cpp
  LIBS wendro_server wendro_load_client wendro_fcgi_raw_client wendro_test_support
  LABELS nosan
  RESOURCE_LOCK wendro_load
  TIMEOUT 300)
