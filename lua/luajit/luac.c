/*
** The checker and compiler of the LuaJIT build, with the options of Lua
** 5.1's luac that our tools and tests use:
**
**   luac [-l] [-p] [-s] [-o file] file.lua
**
** -p only checks the syntax, -o names the bytecode file (luac.out when not
** given), -s strips the debug information from it, -l lists the bytecode of
** the main function and then of every function inside it in the layout of
** Lua 5.1's listing: a header line per function, then a line per
** instruction with its position, [source line], name, operands and, for a
** jump, "; to" and its target. Errors are printed as "luac: message" and
** end the program with status 1.
*/

#include <stdio.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

static const char driver[] =
    "local args = {...}\n"
    "local list, parse, strip, out, file = false, false, false, 'luac.out'\n"
    "local i = 1\n"
    "while i <= #args do\n"
    "  local a = args[i]\n"
    "  if a == '-l' then list = true\n"
    "  elseif a == '-p' then parse = true\n"
    "  elseif a == '-s' then strip = true\n"
    "  elseif a == '-o' then\n"
    "    i = i + 1\n"
    "    out = args[i] or error(\"'-o' needs argument\", 0)\n"
    "  elseif a:sub(1, 1) == '-' then error(\"unrecognized option '\" .. a .. \"'\", 0)\n"
    "  elseif file then error('one file at a time', 0)\n"
    "  else file = a end\n"
    "  i = i + 1\n"
    "end\n"
    "if not file then error('no input file given', 0) end\n"
    "local f, err = loadfile(file)\n"
    "if not f then error(err, 0) end\n"
    "if list then\n"
    "  package.path = LUAJIT_LUA_DIR .. '?.lua;' .. package.path\n"
    "  local util, bcnames = require('jit.util'), require('jit.vmdef').bcnames\n"
    "  local band, shr = bit.band, bit.rshift\n"
    "  local function listing(fn)\n"
    "    local fi = util.funcinfo(fn)\n"
    "    local rows = {}\n"
    "    for pc = 1, 1e9 do\n"
    "      local ins, m = util.funcbc(fn, pc)\n"
    "      if not ins then break end\n"
    "      local ma, mb, mc = band(m, 7), band(m, 15 * 8), band(m, 15 * 128)\n"
    "      local op = bcnames:sub(6 * band(ins, 0xff) + 1, 6 * band(ins, 0xff) + 6)\n"
    "      local a, d = band(shr(ins, 8), 0xff), shr(ins, 16)\n"
    "      local operands, to = {}, ''\n"
    "      if ma ~= 0 then operands[#operands + 1] = a end\n"
    "      if mc == 13 * 128 then to = '\\t; to ' .. (pc + d - 0x7fff)\n"
    "      elseif mb ~= 0 then\n"
    "        operands[#operands + 1] = shr(ins, 24)\n"
    "        operands[#operands + 1] = band(d, 0xff)\n"
    "      elseif mc ~= 0 then operands[#operands + 1] = d end\n"
    "      rows[#rows + 1] = string.format('\\t%d\\t[%d]\\t%-9s\\t%s%s', pc,\n"
    "        util.funcinfo(fn, pc).currentline, op:gsub(' +$', ''),\n"
    "        table.concat(operands, ' '), to)\n"
    "    end\n"
    "    print(string.format('\\n%s <%s,%d> (%d instructions)',\n"
    "      fi.linedefined == 0 and 'main' or 'function', fi.loc, fi.lastlinedefined, #rows))\n"
    "    print(table.concat(rows, '\\n'))\n"
    "    for n = -1, -1e9, -1 do\n"
    "      local k = util.funck(fn, n)\n"
    "      if not k then break end\n"
    "      if type(k) == 'proto' then listing(k) end\n"
    "    end\n"
    "  end\n"
    "  listing(f)\n"
    "end\n"
    "if not parse then\n"
    "  local h, why = io.open(out, 'wb')\n"
    "  if not h then error(why, 0) end\n"
    "  h:write(string.dump(f, strip))\n"
    "  h:close()\n"
    "end\n";

int main(int argc, char** argv) {
  lua_State* L = luaL_newstate();
  int i;
  if (!L) {
    fprintf(stderr, "luac: not enough memory for the state\n");
    return 1;
  }
  luaL_openlibs(L);
  lua_pushstring(L, LUAJIT_LUA_DIR);
  lua_setglobal(L, "LUAJIT_LUA_DIR");
  if (luaL_loadbuffer(L, driver, sizeof driver - 1, "=luac") != 0 || !lua_checkstack(L, argc)) {
    fprintf(stderr, "luac: %s\n", lua_tostring(L, -1));
    return 1;
  }
  for (i = 1; i < argc; ++i) lua_pushstring(L, argv[i]);
  if (lua_pcall(L, argc - 1, 0, 0) != 0) {
    const char* msg = lua_tostring(L, -1);
    fprintf(stderr, "luac: %s\n", msg ? msg : "(error object is not a string)");
    lua_close(L);
    return 1;
  }
  lua_close(L);
  return 0;
}
