#pragma once
// DistResolveError: resolving a channel on the distribution server failed.
// Components are carried as messages show them; of the manifest only its
// reverse renames (new package name -> old) are kept, the one table the
// message reads.

#include <string>
#include <variant>
#include <vector>

#include "errors/component_text.hpp"

namespace morvel {

namespace dist_resolve_error {
struct ToolchainComponentsMissing {
  std::vector<ComponentRef> components;  // never empty
  ReverseRenames reverse_renames;
  std::string toolchain;
};
struct MissingReleaseForToolchain { std::string toolchain; };
struct InvalidOfficialName { std::string name; };
}  // namespace dist_resolve_error

struct DistResolveError : VariantError<dist_resolve_error::ToolchainComponentsMissing, dist_resolve_error::MissingReleaseForToolchain,
                            dist_resolve_error::InvalidOfficialName> {
  using VariantError::VariantError;

  std::string message() const;
  std::string debug() const;
};

// The missing components, then advice chosen by the channel of `toolchain`.
std::string components_missing_msg(const std::vector<ComponentRef>& components,
                                   const ReverseRenames& reverse_renames, std::string_view toolchain);

}  // namespace morvel
