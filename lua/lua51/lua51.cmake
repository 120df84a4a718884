# Lua 5.1.5 from Debian's source package, with Debian's fix for the vararg
# stack overflow and then every patch of ours in lua51/patches/.

set(LUA_PRISTINE "${PLINKWELL_DEPS}/lua5.1")
if(NOT EXISTS "${LUA_PRISTINE}/src/lua.h")
  message(FATAL_ERROR "Lua 5.1 sources missing in ${LUA_PRISTINE}: run scripts/setup")
endif()

our_patches(LUA_OUR_PATCHES "${CMAKE_CURRENT_LIST_DIR}/patches")
set(LUA_PATCHES
  "${LUA_PRISTINE}/debian/patches/0004-Fix-stack-overflow-in-vararg-functions.patch"
  ${LUA_OUR_PATCHES})

set(LUA_CORE lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes
  lparser lstate lstring ltable ltm lundump lvm lzio
  lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
set(LUA_SRC "${CMAKE_CURRENT_BINARY_DIR}/src")
set(LUA_CORE_FILES)
foreach(f ${LUA_CORE})
  list(APPEND LUA_CORE_FILES "${LUA_SRC}/${f}.c")
endforeach()
patched_sources(lua_sources PRISTINE "${LUA_PRISTINE}" DEST "${CMAKE_CURRENT_BINARY_DIR}"
  PATCHES ${LUA_PATCHES}
  BYPRODUCTS ${LUA_CORE_FILES} "${LUA_SRC}/lua.c" "${LUA_SRC}/luac.c" "${LUA_SRC}/print.c")

add_library(lua51 STATIC ${LUA_CORE_FILES})
add_dependencies(lua51 lua_sources)
target_compile_definitions(lua51 PUBLIC LUA_USE_POSIX LUA_USE_DLOPEN)
target_include_directories(lua51 PUBLIC "${LUA_SRC}" "${LUA_PRISTINE}/etc")
target_link_libraries(lua51 PUBLIC m ${CMAKE_DL_LIBS})
set_target_properties(lua51 PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The standalone interpreter and compiler, for tests and for checking scripts.
add_executable(lua "${LUA_SRC}/lua.c")
target_link_libraries(lua PRIVATE lua51)
target_link_options(lua PRIVATE -Wl,-E)
add_executable(luac "${LUA_SRC}/luac.c" "${LUA_SRC}/print.c")
target_link_libraries(luac PRIVATE lua51)
