# Host services: the overhead of IServer::Execute and thread-pool round trips.
# Figures in bench/README.md.
find_package(benchmark REQUIRED)
add_executable(execute_bench ${CMAKE_CURRENT_LIST_DIR}/execute_bench.cpp)
wendro_warnings(execute_bench)
target_link_libraries(execute_bench PRIVATE wendro_server benchmark::benchmark)
