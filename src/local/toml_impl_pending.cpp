// Temporary: the TOML reader's compiled part, until the settings library
// that provides it is merged in. Remove on merge.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
