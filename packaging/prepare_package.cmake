# Run by CPack on the staged files before it makes the .deb, for the package alone (an install into
# a prefix needs neither): the lintian overrides, and the programs without the compilers' .comment
# and .note sections, as Debian's own packages strip them.
set(notica_stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr)

file(MAKE_DIRECTORY ${notica_stage}/share/lintian/overrides)
file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides ${notica_stage}/share/lintian/overrides/notica)

file(GLOB notica_programs ${notica_stage}/bin/*)
foreach(program IN LISTS notica_programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${program}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
