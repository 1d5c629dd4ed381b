// Compiles the toml++ implementation exactly once for the program.
#define TOML_IMPLEMENTATION
#include "dist/toml.hpp"
