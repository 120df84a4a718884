-- Lua 5.1 behaviour that the interpreter's one language change (the
-- `continue` statement) must leave as it was: closures and upvalues,
-- `break` in every loop kind, the parser's limits, reserved words and the
-- standard libraries. Every check raises an error naming what failed; the
-- last line printed is "regression ok". It runs on both engines; where
-- LuaJIT 2.1 is documented to differ from Lua 5.1.5 (one more syntax level,
-- the words of a misplaced break, its libraries' extra and missing
-- functions), the expectation names the engine.

local luajit = rawget(_G, "jit") ~= nil

local function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end

-- The message of a chunk that must not compile, with chunk name "src".
local function compile_error(src)
  local f, err = loadstring(src, "=src")
  if f then error("compiled but should not: " .. src:sub(1, 60), 2) end
  return err
end

local function compiles(src, what)
  local f, err = loadstring(src, "=src")
  if not f then error(what .. ": " .. err, 2) end
  return f
end

local function joined(fs)
  local out = {}
  for i, f in ipairs(fs) do out[i] = tostring(f()) end
  return table.concat(out, ",")
end

---------------------------------------------------------------- closures
do
  local function counter()
    local n = 0
    return function() n = n + 1 return n end
  end
  local a, b = counter(), counter()
  a() a()
  eq(a(), 3, "first counter")
  eq(b(), 1, "second counter is independent")

  local function pair()
    local v = 1
    return function() return v end, function(x) v = x end
  end
  local get, set = pair()
  set(42)
  eq(get(), 42, "two closures share one upvalue")

  local function outer()
    local x = 1
    return function()
      return function() x = x * 2 return x end
    end
  end
  local deep = outer()()
  deep()
  eq(deep(), 4, "upvalue reached through two function levels")

  local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
  eq(fact(10), 3628800, "local recursive function")

  local function va(...) return select("#", ...), {...} end
  local n, t = va(1, nil, 3, nil)
  eq(n, 4, "select('#') counts trailing nils")
  eq(t[3], 3, "vararg table")
  eq(select(2, unpack({7, 8, 9})), 8, "unpack")

  local gen = coroutine.wrap(function()
    for i = 1, 3 do coroutine.yield(i * i) end
  end)
  eq(gen() + gen() + gen(), 14, "coroutine generator")

  local function tail(n) if n == 0 then return "done" end return tail(n - 1) end
  eq(tail(300000), "done", "tail calls take no stack")
  local function nontail(n) return 1 + nontail(n + 1) end
  local ok, err = pcall(nontail, 1)
  eq(ok, false, "unbounded recursion fails")
  eq(err:find("stack overflow", 1, true) ~= nil, true, "stack overflow message: " .. tostring(err))
end

---------------------------------------------------------------- a fresh local in each iteration
do
  local fs = {}
  for i = 1, 3 do fs[i] = function() return i end end
  eq(joined(fs), "1,2,3", "numeric for variable per iteration")

  fs = {}
  for k, v in ipairs({"a", "b", "c"}) do fs[k] = function() return k .. v end end
  eq(joined(fs), "1a,2b,3c", "generic for variables per iteration")

  fs = {}
  local i = 0
  while i < 3 do
    i = i + 1
    local x = i * 10
    fs[i] = function() x = x + 1 return x end
  end
  fs[1]()
  eq(joined(fs), "12,21,31", "while body local per iteration")

  fs = {}
  i = 0
  repeat
    i = i + 1
    local x = i
    fs[i] = function() return x end
  until x >= 3  -- the condition sees the body's local, which a closure holds
  eq(joined(fs), "1,2,3", "repeat body local per iteration")

  local seen = {}
  for j = 1, 3 do
    j = j * 10  -- assigning the copy does not disturb the loop
    seen[#seen + 1] = j
  end
  eq(table.concat(seen, ","), "10,20,30", "for variable is a copy")

  seen = {}
  for x = 1, 0, -0.25 do seen[#seen + 1] = x end
  eq(table.concat(seen, ","), "1,0.75,0.5,0.25,0", "negative fractional step")
  for _ = 1, 0 do error("empty numeric range ran") end
end

---------------------------------------------------------------- break in every loop kind
do
  local i = 0
  while true do i = i + 1 if i == 4 then break end end
  eq(i, 4, "break from while")

  i = 0
  repeat i = i + 1 if i == 4 then break end until false
  eq(i, 4, "break from repeat")

  local last
  for j = 1, 100 do last = j if j == 4 then break end end
  eq(last, 4, "break from numeric for")

  last = nil
  for k, v in pairs({10, 20, 30, 40}) do if v == 30 then last = k break end end
  eq(last, 3, "break from generic for")

  local hits = 0
  for a = 1, 3 do
    for b = 1, 3 do
      if b == 2 then break end
      hits = hits + 1
    end
  end
  eq(hits, 3, "break leaves only the inner loop")

  do
    local n = 0
    while n < 10 do n = n + 1 if n > 2 then break; end end
    eq(n, 3, "break followed by a semicolon")
  end

  -- A captured local of the broken iteration keeps its value (the CLOSE
  -- before the jump), even after the registers are reused.
  local function scrub() local a, b, c, d, e, f = 0, 0, 0, 0, 0, 0 return a end
  local fs = {}
  for j = 1, 10 do
    local x = j * 2
    fs[#fs + 1] = function() return x end
    if j == 3 then break end
  end
  scrub()
  for _ = 1, 3 do local y = -1 end
  eq(joined(fs), "2,4,6", "closures made before break in for")

  fs = {}
  i = 0
  while true do
    i = i + 1
    local x = i
    fs[i] = function() return x end
    if i == 3 then break end
  end
  for _ = 1, 3 do local y = -1 end
  eq(joined(fs), "1,2,3", "closures made before break in while")

  fs = {}
  i = 0
  repeat  -- the captured local lies in a block inside the loop's body
    i = i + 1
    do
      local x = i
      fs[i] = function() return x end
      if x == 2 then break end
    end
  until false
  eq(joined(fs), "1,2", "closures made before break in repeat")
end

---------------------------------------------------------------- parser limits
do
  -- Statements nest at most 197 deep below the chunk (LuaJIT: 198),
  -- whatever the kind.
  local deepest = luajit and 198 or 197
  local kinds = {
    {"do ", " end"},
    {"while false do ", " end"},
    {"repeat ", " until true"},
    {"if true then ", " end"},
  }
  for _, k in ipairs(kinds) do
    local function nested(n) return string.rep(k[1], n) .. string.rep(k[2], n) end
    compiles(nested(deepest), deepest .. " nested " .. k[1])
    eq(compile_error(nested(deepest + 1)), "src:1: chunk has too many syntax levels",
       deepest + 1 .. " nested " .. k[1])
  end
  compiles("return " .. string.rep("(", 195) .. "1" .. string.rep(")", 195),
           "195 nested parentheses")
  eq(compile_error("return " .. string.rep("(", 300) .. "1" .. string.rep(")", 300)),
     "src:1: chunk has too many syntax levels", "300 nested parentheses")

  local function names(prefix, n)
    local t = {}
    for i = 1, n do t[i] = prefix .. i end
    return t
  end
  local function locals(n)
    local vs, values = names("a", n), {}
    for i = 1, n do values[i] = tostring(i) end
    return "local " .. table.concat(vs, ",") .. " = " .. table.concat(values, ",")
  end
  eq(compiles(locals(200) .. "\nreturn a1 + a200", "200 locals")(), 201, "200 locals")
  eq(compile_error(locals(201)), "src:1: main function has more than 200 local variables",
     "201 locals in the main function")
  eq(compile_error("local f = function()\n" .. locals(201) .. "\nend"),
     "src:2: function at line 1 has more than 200 local variables",
     "201 locals in a function")
  -- The numeric for's three hidden control variables count too.
  eq(compile_error(locals(197) .. "\nfor i = 1, 2 do end"),
     "src:2: main function has more than 200 local variables", "for control variables")

  local function upvalues(n)
    local vs, decls = names("u", n), {}
    for i = 1, n do decls[i] = "local u" .. i .. " = " .. i end
    return table.concat(decls, "\n") .. "\nreturn function() return " ..
           table.concat(vs, " + ") .. " end"
  end
  eq(compiles(upvalues(60), "60 upvalues")()(), 1830, "60 upvalues")
  eq(compile_error(upvalues(61)), "src:62: function at line 62 has more than 60 upvalues",
     "61 upvalues")
end

---------------------------------------------------------------- reserved words and messages
do
  local reserved = {"and", "break", "do", "else", "elseif", "end", "false", "for",
    "function", "if", "in", "local", "nil", "not", "or", "repeat", "return",
    "then", "true", "until", "while"}
  for _, w in ipairs(reserved) do
    eq(loadstring("local " .. w .. " = 1", "=src"), nil, "'" .. w .. "' stays reserved")
  end
  -- Words that other Lua versions reserve are still names here.
  eq(compiles("local goto = 2 return goto * 3", "goto is a name")(), 6, "goto")

  eq(compile_error("break"),
     luajit and "src:1: no loop to break" or "src:1: no loop to break near '<eof>'",
     "break at top level")
  eq(compile_error("x = = 1"), "src:1: unexpected symbol near '='", "unexpected symbol")
  eq(compile_error("for i = 1, 2 do\nbreak\nx = 1\nend"),
     "src:3: 'end' expected (to close 'for' at line 1) near 'x'", "statement after break")
  eq(compile_error("return 1 x = 2"), "src:1: '<eof>' expected near 'x'", "statement after return")
  eq(compile_error("s = 'abc"), "src:1: unfinished string near '<eof>'", "string open at the end")
  eq(compile_error("s = 'abc\nx"), "src:1: unfinished string near ''abc'", "string open at a newline")
  eq(compile_error("a = 1 .. ~"), "src:1: unexpected symbol near '~'", "lone tilde")
  eq(compile_error("t = {1, 2"), "src:1: '}' expected near '<eof>'", "open constructor")

  local ok, err = pcall(function() local t = nil return t.x end)
  eq(ok, false, "indexing nil fails")
  eq(err:match("attempt to index local 't' %(a nil value%)") ~= nil, true, "index error: " .. err)
  eq(select(2, pcall(error, "msg", 0)), "msg", "error level 0")
  eq(select(2, pcall(error, {code = 7})).code, 7, "error with a table value")
end

---------------------------------------------------------------- metatables and strings
do
  local V = {}
  V.__index = V
  V.__add = function(a, b) return setmetatable({x = a.x + b.x}, V) end
  V.__eq = function(a, b) return a.x == b.x end
  V.__lt = function(a, b) return a.x < b.x end
  V.__concat = function(a, b) return tostring(a.x or a) .. "|" .. tostring(b.x or b) end
  V.__call = function(self, k) return self.x * k end
  function V:get() return self.x end
  local function v(x) return setmetatable({x = x}, V) end
  eq((v(1) + v(2)):get(), 3, "__add and __index")
  eq(v(2) == v(2), true, "__eq")
  eq(v(1) < v(2), true, "__lt")
  eq(v(1) .. "s", "1|s", "__concat")
  eq(v(3)(5), 15, "__call")

  local log = {}
  local proxy = setmetatable({}, {__newindex = function(t, k, val) log[#log + 1] = k rawset(t, k, val) end})
  proxy.a = 1 proxy.a = 2 proxy.b = 3
  eq(table.concat(log, ","), "a,b", "__newindex only for absent keys")

  eq(("ab"):rep(3), "ababab", "string methods")
  eq(string.format("%5.2f|%d|%s|%q", 3.14159, 42, "x", "a\nb"), " 3.14|42|x|\"a\\\nb\"", "format")
  eq(select(2, ("a,b,,c"):gsub(",", ";")), 3, "gsub count")
  local words = {}
  for w in ("one two  three"):gmatch("%a+") do words[#words + 1] = w end
  eq(table.concat(words, "/"), "one/two/three", "gmatch")
  eq(tostring(1e15), "1e+15", "number to string")
  eq(tonumber("0x1F"), 31, "hex string")
  eq(#"\0a\0", 3, "embedded zeros")

  local t = {5, 2, 8, 1}
  table.sort(t, function(a, b) return a > b end)
  eq(table.concat(t, " "), "8 5 2 1", "table.sort with comparator")
  table.insert(t, 1, 9) table.remove(t)
  eq(table.concat(t, " "), "9 8 5 2", "insert and remove")
end

---------------------------------------------------------------- bytecode round trip
do
  local function mix(n)
    local s, i = 0, 0
    while true do
      i = i + 1
      if i > n then break end
      for k = 1, i do s = s + k end
    end
    local acc = {}
    repeat acc[#acc + 1] = s % 10 s = math.floor(s / 10) until s == 0
    return table.concat(acc)
  end
  local copy = assert(loadstring(string.dump(mix)))
  eq(copy(9), mix(9), "string.dump round trip")
  eq(mix(9), "561", "the dumped function's result")
end

---------------------------------------------------------------- standard libraries
do
  local expected = {
    _G = "_G _VERSION assert collectgarbage coroutine debug dofile error gcinfo getfenv " ..
      "getmetatable io ipairs load loadfile loadstring math module newproxy next os " ..
      "package pairs pcall print rawequal rawget rawset require select setfenv " ..
      "setmetatable string table tonumber tostring type unpack xpcall",
    string = "byte char dump find format gfind gmatch gsub len lower match rep reverse sub upper",
    table = "concat foreach foreachi getn insert maxn remove setn sort",
    coroutine = "create resume running status wrap yield",
    os = "clock date difftime execute exit getenv remove rename setlocale time tmpname",
    io = "close flush input lines open output popen read stderr stdin stdout tmpfile type write",
    package = "config cpath loaded loaders loadlib path preload seeall",
  }
  if luajit then
    -- The standalone luajit opens bit and jit as globals (the game host
    -- opens jit only); LuaJIT 2.1 drops the deprecated string.gfind and
    -- table.setn and adds a few functions of Lua 5.2.
    expected._G = expected._G:gsub("assert", "assert bit"):gsub(" load ", " jit load ")
    expected.string = expected.string:gsub("gfind ", "")
    expected.table = expected.table:gsub("remove setn", "move remove")
    expected.coroutine = "create isyieldable resume running status wrap yield"
    expected.package = expected.package:gsub("preload", "preload searchpath")
  end
  for name, want in pairs(expected) do
    local keys = {}
    for k in pairs(name == "_G" and _G or _G[name]) do
      if name ~= "_G" or k ~= "arg" then keys[#keys + 1] = k end  -- lua sets `arg`
    end
    table.sort(keys)
    eq(table.concat(keys, " "), want, "contents of " .. name)
  end
  eq(_VERSION, "Lua 5.1", "_VERSION")
end

---------------------------------------------------------------- continue at the same limits
do
  -- 197 nested loops (LuaJIT: 198) with a `continue` in the innermost still
  -- compile and run; one more level is the usual error.
  local deepest = luajit and 198 or 197
  local function nested(n)
    return "local n = 0\nrepeat n = n + 1 " .. string.rep("repeat ", n - 1) .. "continue" ..
           string.rep(" until true", n) .. "\nreturn n"
  end
  eq(compiles(nested(deepest), deepest .. " nested loops with continue")(), 1,
     "deepest continue runs once")
  eq(compile_error(nested(deepest + 1)), "src:2: chunk has too many syntax levels",
     deepest + 1 .. " nested loops with continue")

  -- A loop using `continue` inside a function that has 60 upvalues, and one
  -- in a chunk whose 200 locals include the loop's own four.
  local decls, sum = {}, {}
  for i = 1, 60 do decls[i] = "local u" .. i .. " = " .. i sum[i] = "u" .. i end
  local src = table.concat(decls, "\n") .. "\nreturn function()\n" ..
    "  local r = {}\n" ..
    "  for i = 1, 4 do\n" ..
    "    if i % 2 == 0 then continue end\n" ..
    "    r[#r + 1] = i + " .. table.concat(sum, " + ") .. "\n" ..
    "  end\n" ..
    "  return table.concat(r, ',')\nend"
  eq(compiles(src, "60 upvalues with continue")()(), "1831,1833", "continue beside 60 upvalues")
  local many = {}
  for i = 1, 195 do many[i] = "v" .. i end
  local f = compiles("local " .. table.concat(many, ",") .. "\nlocal s = 0\n" ..
    "for i = 1, 5 do if i == 3 then continue end s = s + i end\nreturn s", "200 locals with continue")
  eq(f(), 12, "continue with 200 locals active")
end

print("regression ok")
