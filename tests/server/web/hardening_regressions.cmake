# Regression tests for faults that the load and fuzz runs found in the FastCGI front.
wendro_test(NAME web_hardening_regressions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hardening_regressions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fcgi_test_main.cpp
  LIBS wendro_server wendro_fcgi_raw_client wendro_test_support
  LABELS tsan)
