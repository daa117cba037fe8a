# MD5 digests: the RFC 1321 suite, the digest slots, and md5sum as a peer.
wendro_test(NAME md5_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/md5_test.cpp
  LIBS wendro_server wendro_test_support)
