# Warnings as errors on every target of ours, C ones included (they get only the
# flags C knows); third-party headers come in as system headers. Under clang the
# lock rules (common/annotated_mutex.h) are checked too, the lock orders stated
# with ACQUIRED_BEFORE and ACQUIRED_AFTER among them (the beta part of the
# analysis).
set(WENDRO_THREAD_SAFETY_FLAGS -Wthread-safety -Wthread-safety-beta)
function(wendro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>
    "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:Clang>>:${WENDRO_THREAD_SAFETY_FLAGS}>")
endfunction()

# wendro_test(NAME name SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK ...]
#             [TIMEOUT s] [PROPERTIES ...] [DEFINITIONS ...] [INCLUDES ...] [DEPENDS ...])
# One GoogleTest binary; each TEST becomes a CTest case with the labels, the
# resource lock and the time-out (120 s unless given). DEFINITIONS and INCLUDES
# go to its compilation, DEPENDS are targets built before it (the programs and
# plug-ins it runs). A suite is one call of this in its folder's CMakeLists.txt.
include(GoogleTest)
find_package(GTest REQUIRED)
function(wendro_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;PROPERTIES;DEFINITIONS;INCLUDES;DEPENDS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  wendro_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_DEFINITIONS)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_INCLUDES)
    target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    # Several labels must stay one property value through gtest_discover_tests.
    string(REPLACE ";" "\\;" labels "${T_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  # A case's name is its suite, its test and, for a parameterised one, the name
  # its generator gives: without NO_PRETTY_VALUES the printed parameter (the
  # bytes of a struct, pointers among them) would be part of it and change from
  # build to build.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props} ${T_PROPERTIES})
endfunction()

# wendro_fuzz(NAME name SOURCES ... LIBS ... [SECONDS n] [CORPUS dir])
# A libFuzzer target (clang only, WENDRO_BUILD_FUZZ=ON) and a CTest case (label
# "fuzz") that runs it for a bounded time over its seed corpus.
function(wendro_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  # The test command caps every run; people run longer with scripts/fuzz.
  if(WENDRO_FUZZ_MAX_SECONDS AND F_SECONDS GREATER WENDRO_FUZZ_MAX_SECONDS)
    set(F_SECONDS ${WENDRO_FUZZ_MAX_SECONDS})
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  wendro_warnings(${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set(args -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=0)
  string(JOIN " " argtext ${args})
  if(F_CORPUS)
    # Work on a copy so the committed seeds stay as they are.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
    add_test(NAME ${F_NAME}
      COMMAND sh -c "rm -rf '${work}' && cp -r '${F_CORPUS}' '${work}' && exec '$<TARGET_FILE:${F_NAME}>' ${argtext} '${work}'")
  else()
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${args})
  endif()
  math(EXPR limit "${F_SECONDS} + 120")
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()
