// The initialiser registry: functions that static initialisers register and
// that initProgram runs once at start-up, in ascending priority (ties in
// registration order). Each may rewrite the command line it is handed.
#pragma once
#include <functional>
#include <map>

typedef std::function<void(int* argc, const char*** argv)> Initter;

// The registry, created on first use so that any static initialiser finds it.
std::multimap<int, Initter>& getFuncs();

// A static registration: `static InitterRegister reg(fn, priority);`.
class InitterRegister {
 public:
  InitterRegister(const Initter& fn, int priority);
};

// Runs every registered initialiser with the same two pointers.
void initProgram(int* argc, const char*** argv);
