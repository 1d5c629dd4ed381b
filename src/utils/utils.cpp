#include "utils/utils.hpp"
