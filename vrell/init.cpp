#include "vrell/init.h"

std::multimap<int, Initter>& getFuncs() {
  static std::multimap<int, Initter> funcs;
  return funcs;
}

// multimap::insert places an equal key after the existing ones, which keeps
// ties in registration order.
InitterRegister::InitterRegister(const Initter& fn, int priority) {
  getFuncs().insert(std::make_pair(priority, fn));
}

void initProgram(int* argc, const char*** argv) {
  for (auto& entry : getFuncs()) entry.second(argc, argv);
}
