/* LuaJIT's token codes and texts, for the lexer test: its lexer headers are
** C only. */
#include "lj_lex.h"

int luajit_first_token(void) { return TK_OFS + 1; }
int luajit_last_token(void) { return TK_eof; }
int luajit_last_reserved(void) { return TK_OFS + TK_RESERVED; }
int luajit_token_break(void) { return TK_break; }
int luajit_token_continue(void) { return TK_continue; }
int luajit_token_do(void) { return TK_do; }
const char* luajit_token_text(int code) { return lj_lex_token2str(NULL, (LexToken)code); }
