# Compiles one snippet with the clang pass's lock analysis (cmake -P):
# COMPILER, FLAGS (joined with "|"), INCLUDES (joined with "|"), SOURCE, and
# EXPECT: "pass", or the text the analysis must report for it.
string(REPLACE "|" ";" flags "${FLAGS}")
string(REPLACE "|" ";" includes "${INCLUDES}")
set(include_flags "")
foreach(dir IN LISTS includes)
  list(APPEND include_flags "-I${dir}")
endforeach()
execute_process(
  COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${flags} -Werror ${include_flags} ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(EXPECT STREQUAL "pass")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} must compile under the lock analysis:\n${output}")
  endif()
else()
  if(result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} compiled: the lock analysis let it through")
  endif()
  string(FIND "${output}" "${EXPECT}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${SOURCE} failed, but not with \"${EXPECT}\":\n${output}")
  endif()
endif()
