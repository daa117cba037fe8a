# The scripted backend double (the tray program's tests' peer on 127.0.0.1:35623)
# and the library that runs it from a test. Tests using it take RESOURCE_LOCK backend_port.
add_executable(wendro_backend_double ${CMAKE_CURRENT_SOURCE_DIR}/backend_double.cpp)
target_link_libraries(wendro_backend_double PRIVATE wendro_platform Threads::Threads)
wendro_warnings(wendro_backend_double)

add_library(wendro_backend_double_runner STATIC ${CMAKE_CURRENT_SOURCE_DIR}/backend_double_runner.cpp)
target_include_directories(wendro_backend_double_runner PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(wendro_backend_double_runner PRIVATE
  WENDRO_BACKEND_DOUBLE_PATH="$<TARGET_FILE:wendro_backend_double>")
add_dependencies(wendro_backend_double_runner wendro_backend_double)
wendro_warnings(wendro_backend_double_runner)
