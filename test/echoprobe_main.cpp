// The program's main module, main renamed, for the tests that run it whole.
#include "echoprobe_fakes.h"

#define main echoprobe_main
#include "echoprobe.cpp" // NOLINT(bugprone-suspicious-include): the program itself, main renamed
#undef main
