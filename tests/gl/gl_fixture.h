// A current OpenGL 2.1 compatibility context in a small window and a fresh
// script state with the gl table, for each test.
#pragma once

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

constexpr int kWindowSize = 64;

// A chunk to run, then expressions whose show() is compared.
struct EffectCase {
  const char* setup;  // must not raise
  const char* query;
  const char* expect;
};

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a chunk; "" on success, else the error message.
  std::string run(const std::string& code);
  // Evaluates the expression list and formats its values with show():
  // numbers with %.4g, tables as {a,b,...}, values separated by blanks.
  // A raised error comes back as "error: " + message.
  std::string eval(const std::string& expressions);
  // The colour of one pixel of the back buffer, read by OpenGL directly.
  std::string pixel(int x, int y);
  // For each case: runs its setup, compares its query, and expects no
  // OpenGL error left behind.
  void expectEffects(const std::vector<EffectCase>& cases);

  lua_State* L = nullptr;
  SDL_GLContext context = nullptr;
};

// The two error texts of a gl function.
std::string argError(const std::string& name);
std::string stringError(const std::string& name);
