# Copies the pristine Lua sources to a staging folder, applies PATCHES there
# in order, then copies into DEST/src only the files whose text differs from
# what is already there. Unchanged files keep their time stamps, so a repeated
# run recompiles nothing; STAMP records that the sources are up to date.
set(stage "${DEST}/src-staging")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${PRISTINE}/src" DESTINATION "${stage}")
foreach(p ${PATCHES})
  execute_process(COMMAND patch -p1 --no-backup-if-mismatch -s -i "${p}"
    WORKING_DIRECTORY "${stage}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "patch failed: ${p}")
  endif()
endforeach()
file(GLOB_RECURSE staged RELATIVE "${stage}/src" "${stage}/src/*")
foreach(f ${staged})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
    "${stage}/src/${f}" "${DEST}/src/${f}")
endforeach()
file(REMOVE_RECURSE "${stage}")
file(TOUCH "${STAMP}")
