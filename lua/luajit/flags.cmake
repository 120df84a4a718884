# Keeps LuaJIT's build in SRC in step with FLAGS, the compiler flags given to
# its makefile, which does not track them: when they differ from the flags
# of the last build, its objects are removed so that all are made again.
set(record "${SRC}/plinkwell-flags.txt")
set(last "")
if(EXISTS "${record}")
  file(READ "${record}" last)
endif()
if(NOT last STREQUAL FLAGS)
  file(GLOB objects "${SRC}/*.o" "${SRC}/*.a" "${SRC}/host/*.o")
  if(objects)
    file(REMOVE ${objects})
  endif()
  file(WRITE "${record}" "${FLAGS}")
endif()
