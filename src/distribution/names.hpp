#pragma once
// The names this library shares with the toolchain-name layer.

#include "toolchain/profile.hpp"
#include "toolchain/target_tuple.hpp"

namespace morvel::dist {

using TargetTuple = toolchain::TargetTuple;
using Profile = toolchain::Profile;

}  // namespace morvel::dist
