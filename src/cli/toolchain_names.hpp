#pragma once
// The toolchain-name types and grammar operations, and the setting
// enumerations, that the command-line definitions use. One include for all
// of them, so the definitions do not depend on where each one lives.

#include "config/cfg.hpp"
#include "settings/settings.hpp"
#include "toolchain/desc.hpp"
#include "toolchain/name_error.hpp"
#include "toolchain/names.hpp"
#include "toolchain/profile.hpp"
