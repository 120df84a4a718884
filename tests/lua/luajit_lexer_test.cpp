// LuaJIT's patched lexer, read straight from the library: "continue" is the
// reserved word after "break", every later token moved up by one, and the
// words around it stay names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "lauxlib.h"
#include "lua.h"

int luajit_first_token(void);
int luajit_last_token(void);
int luajit_last_reserved(void);
int luajit_token_break(void);
int luajit_token_continue(void);
int luajit_token_do(void);
const char* luajit_token_text(int code);
}

namespace {

// LuaJIT's own reserved words (goto among them, a name where no label
// follows) and then its other tokens.
const char* const kTokens[] = {
    "and",      "break", "continue", "do",       "else",   "elseif",   "end",   "false", "for",
    "function", "goto",  "if",       "in",       "local",  "nil",      "not",   "or",    "repeat",
    "return",   "then",  "true",     "until",    "while",  "..",       "...",   "==",    ">=",
    "<=",       "~=",    "::",       "<number>", "<name>", "<string>", "<eof>",
};
constexpr int kCount = sizeof(kTokens) / sizeof(kTokens[0]);
constexpr int kReserved = 23;

TEST(LuaJitLexer, TokenTextsInCodeOrder) {
  ASSERT_EQ(luajit_last_token() - luajit_first_token() + 1, kCount);
  for (int i = 0; i < kCount; ++i)
    EXPECT_STREQ(luajit_token_text(luajit_first_token() + i), kTokens[i]) << i;
  EXPECT_EQ(luajit_last_reserved() - luajit_first_token() + 1, kReserved);
}

TEST(LuaJitLexer, ContinueStandsBetweenBreakAndDo) {
  EXPECT_EQ(luajit_token_continue(), luajit_token_break() + 1);
  EXPECT_EQ(luajit_token_do(), luajit_token_continue() + 1);
  EXPECT_STREQ(luajit_token_text(luajit_token_continue()), "continue");
}

// Whether the chunk compiles, with the message when it does not.
std::string compile(const std::string& code) {
  lua_State* L = luaL_newstate();
  std::string out = luaL_loadstring(L, code.c_str()) == 0 ? "ok" : lua_tostring(L, -1);
  lua_close(L);
  return out;
}

TEST(LuaJitLexer, EveryReservedWordIsMarked) {
  for (int i = 0; i < kReserved; ++i) {
    if (std::string(kTokens[i]) == "goto") continue;
    EXPECT_NE(compile(std::string("local ") + kTokens[i] + " = 1"), "ok") << kTokens[i];
  }
}

TEST(LuaJitLexer, NearbyNamesStayNames) {
  EXPECT_EQ(compile("local continued, Continue, continue_, _continue, goto = 1, 2, 3, 4, 5"), "ok");
}

}  // namespace
