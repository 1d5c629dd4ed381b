#pragma once
// The one way this library includes toml++. Its implementation is compiled
// once for the program, in the settings library, which also sets
// TOML_HEADER_ONLY=0 for everything that links it.
#include <toml++/toml.h>
