# The template renderer over arbitrary template bytes, checked against the
# literal form of the scan.
wendro_fuzz(NAME template_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/template_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/server/web/template_reference.cpp
  LIBS wendro_templates
  SECONDS 60
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/templates)
target_include_directories(template_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/server/web)
wendro_warnings(template_fuzz)
