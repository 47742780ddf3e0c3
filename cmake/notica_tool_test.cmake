# notica_tool_test(NAME TOOL PACKAGE COMMAND...): a test that runs COMMAND when the program TOOL is
# installed (the word TOOL in COMMAND stands for its path) and fails on any line matching "error" or
# "warning"; without TOOL the test is skipped and says which Debian package has it.
function(notica_tool_test name tool package)
  string(MAKE_C_IDENTIFIER "NOTICA_TOOL_${tool}" variable)
  find_program(${variable} ${tool})
  if(${variable})
    list(TRANSFORM ARGN REPLACE "^${tool}$" "${${variable}}")
    add_test(NAME ${name} COMMAND ${ARGN})
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "[Ee]rror|[Ww]arning|WARNING|ERROR")
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${tool} is not installed (Debian package ${package})")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
  endif()
endfunction()
