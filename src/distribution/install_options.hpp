#pragma once
// Installing or updating one toolchain folder from the distribution server.
// A nightly asked for without a date walks back one day at a time while the
// newest nightlies lack a component the user needs, until one has them all
// or MORVEL_BACKTRACK_LIMIT nightlies were tried.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/cfg.hpp"
#include "config/download_options.hpp"
#include "distribution/install_io.hpp"
#include "distribution/component/prefix.hpp"
#include "errors/error.hpp"
#include "toolchain/desc.hpp"

namespace morvel::dist {

enum class Force { No, Yes };

// The installed compiler's version text, asked for at most once and only
// when something needs it: running the compiler costs as much as the whole
// update of an unchanged channel. Copies share the one answer.
class CompilerVersion {
 public:
  explicit CompilerVersion(std::function<std::string()> ask);

  // Asks on the first call; the same text afterwards.
  const std::string& get() const;

 private:
  struct State {
    std::once_flag once;
    std::function<std::string()> ask;
    std::string text;
  };
  std::shared_ptr<State> m_state;
};

struct DistInstallOptions {
  const config::Cfg* config = nullptr;
  std::shared_ptr<const toolchain::ToolchainDesc> toolchain;
  Profile profile = Profile::Default;
  fs::path update_hash_file;
  config::DownloadOptions download;
  bool force = false;
  bool allow_downgrade = false;
  bool toolchain_exists = false;
  // (date, version). The version is asked for before the toolchain changes,
  // never when nothing changes.
  std::optional<std::pair<std::string, CompilerVersion>> installed_date_version;
  std::vector<std::string> components;
  std::vector<std::string> targets;

  // Fails only when the update-hash folder cannot be made.
  static Result<DistInstallOptions> create(std::vector<std::string> components, std::vector<std::string> targets,
                                           toolchain::ToolchainDesc toolchain, Profile profile, Force force,
                                           const config::Cfg& cfg);

  // The new update hash when the toolchain changed, none when it did not.
  Result<std::optional<std::string>> install_into(const InstallPrefix& prefix,
                                                  std::optional<ManifestWithHash> prefetched) const;
};

// MORVEL_BACKTRACK_LIMIT: a signed 32-bit number, 21 when unset or unusable,
// at least 1.
int backtrack_limit(const Process& process);
// The day before a YYYY-MM-DD date; none for any other text.
std::optional<std::string> previous_day(std::string_view date);

}  // namespace morvel::dist
