# The database layer against the raw sqlite3 C API: 100,000 inserts in one
# transaction and 100,000 primary-key point selects. Figures in bench/README.md.
find_package(benchmark REQUIRED)
add_executable(database_bench ${CMAKE_CURRENT_LIST_DIR}/database_bench.cpp)
wendro_warnings(database_bench)
target_link_libraries(database_bench PRIVATE wendro_server benchmark::benchmark)
