// The patched lexer's token table and codes, read straight from the library:
// "continue" is the third reserved word and every later token moved up by one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "lauxlib.h"
#include "llex.h"
#include "lparser.h"
#include "lstring.h"
#include "lua.h"
#include "lzio.h"
}

namespace {

const char* const kTokens[] = {
    "and",    "break",    "continue", "do",   "else",     "elseif", "end",      "false",
    "for",    "function", "if",       "in",   "local",    "nil",    "not",      "or",
    "repeat", "return",   "then",     "true", "until",    "while",  "..",       "...",
    "==",     ">=",       "<=",       "~=",   "<number>", "<name>", "<string>", "<eof>",
};
constexpr int kCount = sizeof(kTokens) / sizeof(kTokens[0]);

TEST(LuaLexer, TokenTableHoldsTwentyTwoReservedWordsThenTheRest) {
  for (int i = 0; i < kCount; ++i) {
    ASSERT_NE(luaX_tokens[i], nullptr) << i;
    EXPECT_STREQ(luaX_tokens[i], kTokens[i]) << i;
  }
  EXPECT_EQ(luaX_tokens[kCount], nullptr);
  EXPECT_EQ(TK_WHILE - FIRST_RESERVED + 1, 22);
}

TEST(LuaLexer, TokenCodes) {
  EXPECT_EQ(FIRST_RESERVED, 257);
  EXPECT_EQ(TK_BREAK, 258);
  EXPECT_EQ(TK_CONTINUE, 259);
  EXPECT_EQ(TK_DO, 260);
  EXPECT_EQ(TK_WHILE, 278);
  EXPECT_EQ(TK_CONCAT, 279);
  EXPECT_EQ(TK_EOS, 288);
  EXPECT_STREQ(luaX_tokens[TK_CONTINUE - FIRST_RESERVED], "continue");
  EXPECT_STREQ(luaX_tokens[TK_EOS - FIRST_RESERVED], "<eof>");
}

// Lexes a text with a real state and returns the token codes up to <eof>.
struct Lexing {
  const char* text;
  bool given = false;
  std::vector<int> tokens;
  Mbuffer buff;
};

const char* readOnce(lua_State*, void* ud, size_t* size) {
  Lexing* lx = static_cast<Lexing*>(ud);
  if (lx->given) return nullptr;
  lx->given = true;
  *size = std::strlen(lx->text);
  return lx->text;
}

int lexAll(lua_State* L) {
  Lexing* lx = static_cast<Lexing*>(lua_touserdata(L, 1));
  // Names and strings are anchored in the table of the function being
  // compiled, so the lexer needs one.
  lua_newtable(L);
  FuncState fs;
  std::memset(&fs, 0, sizeof fs);
  fs.h = static_cast<Table*>(const_cast<void*>(lua_topointer(L, -1)));
  ZIO z;
  luaZ_init(L, &z, readOnce, lx);
  LexState ls;
  ls.buff = &lx->buff;
  luaX_setinput(L, &ls, &z, luaS_new(L, "=lex"));
  ls.fs = &fs;
  do {
    luaX_next(&ls);
    lx->tokens.push_back(ls.t.token);
  } while (ls.t.token != TK_EOS);
  return 0;
}

std::vector<int> lex(const char* text) {
  lua_State* L = luaL_newstate();
  Lexing lx;
  lx.text = text;
  luaZ_initbuffer(L, &lx.buff);
  int rc = lua_cpcall(L, lexAll, &lx);
  EXPECT_EQ(rc, 0) << (rc ? lua_tostring(L, -1) : "");
  luaZ_freebuffer(L, &lx.buff);
  lua_close(L);
  return lx.tokens;
}

// Every reserved word is recognised with its code (the state's set-up marks
// all 22), and the other tokens follow in table order.
TEST(LuaLexer, LexerReturnsTheCodesInTableOrder) {
  std::string text;
  for (int i = 0; i < kCount - 4; ++i) text += std::string(kTokens[i]) + " ";
  text += "1 name 'string'";
  std::vector<int> want;
  for (int code = FIRST_RESERVED; code <= TK_EOS; ++code) want.push_back(code);
  EXPECT_EQ(lex(text.c_str()), want);
}

TEST(LuaLexer, NearbyNamesStayNames) {
  std::vector<int> want(5, TK_NAME);
  want.push_back(TK_EOS);
  EXPECT_EQ(lex("continued Continue continue_ _continue goto"), want);
}

}  // namespace
