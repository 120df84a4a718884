/*
 * Defines a string flag notes, spelt like the negated form of tes.
 */
#include "vrell/args.h"

DEFINE_string(notes, "", "Collides with the negation of tes");
