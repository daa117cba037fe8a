# MD5 throughput over a 256 MiB buffer; bench/md5_vs_md5sum.sh runs it beside md5sum.
find_package(benchmark REQUIRED)
add_executable(md5_bench ${CMAKE_CURRENT_LIST_DIR}/md5_bench.cpp)
wendro_warnings(md5_bench)
target_link_libraries(md5_bench PRIVATE wendro_server benchmark::benchmark)
