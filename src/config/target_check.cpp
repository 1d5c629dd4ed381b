/*
 * Decides whether a toolchain's target runs on the host, returning early when forced or when the
 * tuples are equal, before parsing either.
 */
#include "config/target_check.hpp"

#include "errors/constructors.hpp"
#include "errors/morvel_error.hpp"

namespace morvel::config {

Result<void> check_target_runs_on_host(const toolchain::TargetTuple& host, std::string toolchain,
                                       const toolchain::TargetTuple& target, ForceNonHost force) {
  if (force == ForceNonHost::Yes || target == host) return {};
  auto h = toolchain::PartialTargetTuple::parse(host.text);
  if (!h) return std::unexpected(errors::unparsable_target_tuple_error(host.text));
  auto t = toolchain::PartialTargetTuple::parse(target.text);
  if (!t) return std::unexpected(errors::unparsable_target_tuple_error(target.text));
  // Both tuples must have the "pc-windows" OS and the same architecture: an x86_64 windows-gnu
  // host passes an x86_64 windows-msvc target, while an aarch64 target is ToolchainIncompatible.
  if (h->os && t->os && *h->os == *t->os && *h->os == "pc-windows" && h->arch == t->arch) return {};
  return std::unexpected(Error::from(MorvelError{morvel_error::ToolchainIncompatible{std::move(toolchain), target.text}}));
}

}  // namespace morvel::config
