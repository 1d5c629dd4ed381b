#pragma once
// The toolchain-name types and grammar operations, and the setting
// enumerations, that the command-line definitions use. One include for all
// of them, so the definitions do not depend on where each one lives.

#include "cli/standin/toolchain_names.hpp"
