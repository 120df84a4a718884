# Copies the pristine Lua sources to DEST/src and applies PATCHES in order.
file(REMOVE_RECURSE "${DEST}/src")
file(COPY "${PRISTINE}/src" DESTINATION "${DEST}")
foreach(p ${PATCHES})
  execute_process(COMMAND patch -p1 --no-backup-if-mismatch -s -i "${p}"
    WORKING_DIRECTORY "${DEST}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "patch failed: ${p}")
  endif()
endforeach()
