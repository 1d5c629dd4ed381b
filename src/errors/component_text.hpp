#pragma once
// How messages name a component: by its short name (the old package name when
// the manifest renamed the package), with its target when it has one.

#include <map>
#include <string>

#include "errors/morvel_error.hpp"

namespace morvel {

using ReverseRenames = std::map<std::string, std::string>;  // new package name -> old

std::string short_name(const ComponentRef& c, const ReverseRenames& reverse_renames);
// "'{short}' for target '{target}'", or "'{short}'" without a target.
std::string quoted_description(const ComponentRef& c, const ReverseRenames& reverse_renames);

}  // namespace morvel
