#pragma once
// How a toolchain gets into the toolchains folder. `Link` puts a symbolic
// link to a local build folder there under a custom name; `Dist` installs
// or updates an official toolchain from the distribution server.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "config/cfg.hpp"
#include "distribution/install_options.hpp"
#include "errors/error.hpp"
#include "install/install_lock.hpp"
#include "local/update_status.hpp"
#include "toolchain/names.hpp"

namespace morvel::install {

struct Link {
  std::filesystem::path source;          // as the user gave it
  toolchain::CustomToolchainName dest;
  config::Cfg* cfg;
};

struct Dist {
  dist::DistInstallOptions options;
};

class InstallKind {
 public:
  InstallKind(Link link) : m_kind(std::move(link)) {}
  InstallKind(Dist dist) : m_kind(std::move(dist)) {}

  // The toolchain's name as text, and as a name.
  std::string local_name_string() const;
  toolchain::LocalToolchainName local_name() const;
  // The toolchains folder joined with the name.
  std::filesystem::path dest_path() const;

  // Carries the install out and checks the toolchain is there afterwards.
  // Linking over an existing toolchain of that name replaces it; when that
  // toolchain is itself a link, only the link is replaced. A server install
  // writes the update hash when the toolchain changed.
  Result<local::UpdateSummaryStatus> install() &&;

 private:
  const config::Cfg& cfg() const;
  // Leaves the install lock in `held`, for the check that follows.
  Result<bool> install_dist(Dist& d, const std::filesystem::path& dest, std::optional<InstallLock>& held);
  Result<void> carry_on_as_update(Dist& d);
  std::variant<Link, Dist> m_kind;
};

}  // namespace morvel::install
