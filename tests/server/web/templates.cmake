# Page templates: value tables, the renderer on strings (checked against a
# literal form of the scan), CTemplate over fixture files, and the server slot.
set(_tpl ${CMAKE_CURRENT_LIST_DIR})
wendro_test(NAME template_test
  SOURCES ${_tpl}/template_table_test.cpp ${_tpl}/template_render_test.cpp
          ${_tpl}/template_file_test.cpp ${_tpl}/template_reference.cpp
  LIBS wendro_templates)
target_compile_definitions(template_test PRIVATE
  WENDRO_TEMPLATE_FIXTURES="${_tpl}/template_fixtures")

# Through the server object (slot 25, its log, real SQLite connections).
wendro_test(NAME template_server_test
  SOURCES ${_tpl}/template_server_test.cpp
  LIBS wendro_server SQLite::SQLite3)
target_compile_definitions(template_server_test PRIVATE
  WENDRO_TEMPLATE_FIXTURES="${_tpl}/template_fixtures")

# The shared text cache under changing files and several threads.
wendro_test(NAME template_cache_test
  SOURCES ${_tpl}/template_cache_test.cpp
  LIBS wendro_templates
  LABELS tsan)
