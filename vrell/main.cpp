// The Plinkwell executable: the game's title, font and window size.
#include "vrell/core.h"

int main(int argc, char** argv) {
  vrell_init("Plinkwell", "aescrawl.ttf", 1024, 768, argc, const_cast<const char**>(argv));
  return 0;
}
