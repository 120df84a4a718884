# Copies the folders DIRS (default: src) of the pristine sources to a staging
# folder, applies PATCHES there in order, then copies into DEST only the
# files whose text differs from what is already there. Unchanged files keep
# their time stamps, so a repeated run recompiles nothing; STAMP records that
# the sources are up to date.
if(NOT DIRS)
  set(DIRS src)
endif()
set(stage "${DEST}/src-staging")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
foreach(d ${DIRS})
  file(COPY "${PRISTINE}/${d}" DESTINATION "${stage}")
endforeach()
foreach(p ${PATCHES})
  execute_process(COMMAND patch -p1 --no-backup-if-mismatch -s -i "${p}"
    WORKING_DIRECTORY "${stage}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "patch failed: ${p}")
  endif()
endforeach()
foreach(d ${DIRS})
  file(GLOB_RECURSE staged RELATIVE "${stage}/${d}" "${stage}/${d}/*")
  foreach(f ${staged})
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
      "${stage}/${d}/${f}" "${DEST}/${d}/${f}")
  endforeach()
endforeach()
file(REMOVE_RECURSE "${stage}")
file(TOUCH "${STAMP}")
