# LuaJIT 2.1 from Debian's source package, with Debian's patches (its
# debian/patches/series) and then every patch of ours in luajit/patches/.
# LuaJIT builds with its own makefile: its interpreter is generated
# assembly, made by tools that the build compiles and runs first. It is
# compiled without the sanitizers and the fuzzer's coverage, whatever the
# rest of the tree uses: its virtual machine is not C, and its allocator and
# string functions read memory in ways those tools report. The host and
# luabind, which are checked, call it through the C interface only.

set(LUAJIT_PRISTINE "${PLINKWELL_DEPS}/luajit")
if(NOT EXISTS "${LUAJIT_PRISTINE}/src/lj_parse.c")
  message(FATAL_ERROR "LuaJIT sources missing in ${LUAJIT_PRISTINE}: run scripts/setup")
endif()

file(STRINGS "${LUAJIT_PRISTINE}/debian/patches/series" LUAJIT_SERIES REGEX "^[^#]")
set(LUAJIT_PATCHES)
foreach(p ${LUAJIT_SERIES})
  list(APPEND LUAJIT_PATCHES "${LUAJIT_PRISTINE}/debian/patches/${p}")
endforeach()
our_patches(LUAJIT_OUR_PATCHES "${CMAKE_CURRENT_LIST_DIR}/patches")
list(APPEND LUAJIT_PATCHES ${LUAJIT_OUR_PATCHES})

set(LUAJIT_SRC "${CMAKE_CURRENT_BINARY_DIR}/luajit/src")
patched_sources(luajit_sources PRISTINE "${LUAJIT_PRISTINE}"
  DEST "${CMAKE_CURRENT_BINARY_DIR}/luajit" DIRS src dynasm PATCHES ${LUAJIT_PATCHES}
  BYPRODUCTS "${LUAJIT_SRC}/luajit.c")

# The static library and the bytecode names that the listing of luac reads.
# Frame pointers are kept in its C functions as in the rest of the build; its
# assembly interpreter uses the frame-pointer register for its own values.
# Under the sanitizers it takes its memory from the C library's allocator,
# which they watch, instead of mapping its own: what the scripts' objects
# point to (luabind's functions, for one) stays visible to the leak checker,
# and the host's accesses to the engine's memory are checked.
set(LUAJIT_LIB "${LUAJIT_SRC}/libluajit.a")
set(LUAJIT_VMDEF "${LUAJIT_SRC}/jit/vmdef.lua")
set(LUAJIT_OPT "-O2 -fno-omit-frame-pointer")
set(LUAJIT_XCFLAGS "")
if(PLINKWELL_SANITIZE)
  set(LUAJIT_XCFLAGS "-DLUAJIT_USE_SYSMALLOC")
endif()
set(LUAJIT_FLAGS "${CMAKE_C_COMPILER} ${LUAJIT_OPT} ${LUAJIT_XCFLAGS}")
set(LUAJIT_FLAGS_FILE "${CMAKE_CURRENT_BINARY_DIR}/luajit/flags.txt")
file(CONFIGURE OUTPUT "${LUAJIT_FLAGS_FILE}" CONTENT "${LUAJIT_FLAGS}")
add_custom_command(
  OUTPUT "${LUAJIT_LIB}" "${LUAJIT_VMDEF}"
  COMMAND ${CMAKE_COMMAND} -DSRC=${LUAJIT_SRC} "-DFLAGS=${LUAJIT_FLAGS}"
          -P "${CMAKE_CURRENT_LIST_DIR}/flags.cmake"
  COMMAND $(MAKE) -s -C "${LUAJIT_SRC}" BUILDMODE=static "CC=${CMAKE_C_COMPILER}"
          "CCOPT=${LUAJIT_OPT}" CCDEBUG=-g "XCFLAGS=${LUAJIT_XCFLAGS}" libluajit.a jit/vmdef.lua
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/luajit/luajit_sources.stamp" "${LUAJIT_FLAGS_FILE}"
          "${CMAKE_CURRENT_LIST_DIR}/flags.cmake"
  COMMENT "Building LuaJIT"
  VERBATIM)
add_custom_target(luajit_build DEPENDS "${LUAJIT_LIB}" "${LUAJIT_VMDEF}")
add_dependencies(luajit_build luajit_sources)

add_library(lua51 STATIC IMPORTED GLOBAL)
file(MAKE_DIRECTORY "${LUAJIT_SRC}")
set_target_properties(lua51 PROPERTIES
  IMPORTED_LOCATION "${LUAJIT_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${LUAJIT_SRC}"
  INTERFACE_COMPILE_DEFINITIONS PLINKWELL_LUAJIT
  INTERFACE_LINK_LIBRARIES "m;${CMAKE_DL_LIBS}")
add_dependencies(lua51 luajit_build)

# The standalone interpreter is LuaJIT's own; the checker and compiler is
# ours (luac.c), with the options of Lua 5.1's luac.
add_executable(lua "${LUAJIT_SRC}/luajit.c")
target_link_libraries(lua PRIVATE lua51)
target_link_options(lua PRIVATE -Wl,-E)
add_executable(luac "${CMAKE_CURRENT_LIST_DIR}/luac.c")
target_link_libraries(luac PRIVATE lua51)
target_compile_options(luac PRIVATE ${PLINKWELL_WARNINGS})
target_compile_definitions(luac PRIVATE LUAJIT_LUA_DIR="${LUAJIT_SRC}/")
