# The page templates on their own (value tables, renderer, CTemplate), so tests,
# the fuzz target and the benchmark link them without the whole host. The same
# files are also part of wendro_server.
add_library(wendro_templates STATIC
  ${CMAKE_CURRENT_LIST_DIR}/table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template_renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template_cache.cpp)
target_include_directories(wendro_templates PUBLIC ${CMAKE_SOURCE_DIR}/server ${CMAKE_SOURCE_DIR})
target_include_directories(wendro_templates SYSTEM PUBLIC ${UTFCPP_INCLUDE_DIR})
target_link_libraries(wendro_templates PUBLIC wendro_common_server wendro_platform)
wendro_warnings(wendro_templates)
