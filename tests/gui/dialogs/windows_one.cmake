# Tests of the settings and backup-paths windows: their logic without a
# display; the windows in this process under Xvfb against the backend double;
# and the modes "settings" and "paths" as real processes (fixed backend port:
# one at a time through the resource lock).
wendro_test(NAME gui_windows_one_values_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/windows_one_values_test.cpp
  LIBS wendro_gui)
