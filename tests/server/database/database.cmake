# The database layer on real database files.
wendro_test(NAME database_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_test.cpp
  LIBS wendro_server)

# The dump compared with the sqlite3 tool's (package sqlite3).
wendro_test(NAME sql_dump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_dump_test.cpp
  LIBS wendro_server wendro_test_support)

# The retry policy under real contention (also under the thread sanitizer).
wendro_test(NAME retry_policy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/retry_policy_test.cpp
  LIBS wendro_server
  LABELS tsan
  TIMEOUT 120)

# The server's database registry and the database settings reader.
wendro_test(NAME database_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_registry_test.cpp
  LIBS wendro_server)

# Locked answers and unlock notification in a shared cache (thread sanitizer too).
wendro_test(NAME unlock_notify_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unlock_notify_test.cpp
  LIBS wendro_server
  LABELS tsan)
