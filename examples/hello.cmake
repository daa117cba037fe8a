# The example plug-in: libhello.so, built from server/interface/ alone.
add_library(wendro_example_hello MODULE ${CMAKE_CURRENT_LIST_DIR}/hello/hello_plugin.cpp)
set_target_properties(wendro_example_hello PROPERTIES OUTPUT_NAME hello)
target_link_libraries(wendro_example_hello PRIVATE wendro_interface)
wendro_warnings(wendro_example_hello)
install(TARGETS wendro_example_hello LIBRARY DESTINATION lib/wendro/plugins)
