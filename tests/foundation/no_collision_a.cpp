/*
 * Exits 1 when bool flag tes is set; its negated spelling is notes.
 */
#include "vrell/args.h"

DEFINE_bool(tes, false, "A flag whose negation is spelt like the other one");

int main() { return FLAGS_tes ? 1 : 0; }
