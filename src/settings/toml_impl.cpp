// The one compiled copy of the TOML reader; every other file uses its header
// with TOML_HEADER_ONLY=0 (set by this library's CMake target).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
