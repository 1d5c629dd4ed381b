#pragma once
// The one way this library includes toml++: the implementation is compiled
// once (toml_impl.cpp) rather than inlined into every reader.
#define TOML_HEADER_ONLY 0
#include <toml++/toml.h>
