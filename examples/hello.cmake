# The example plug-in: libhello.so, built from server/interface/ alone.
add_library(hello MODULE ${CMAKE_CURRENT_LIST_DIR}/hello/hello_plugin.cpp)
target_link_libraries(hello PRIVATE wendro_interface)
wendro_warnings(hello)
install(TARGETS hello LIBRARY DESTINATION lib/wendro/plugins)
