#pragma once
// Installing one downloaded component archive, in two steps. Unpacking reads
// the archive through the disk writer into the component's own temporary
// directory and checks that the package holds the component; it touches
// nothing else, so several archives may be unpacked at once. Installing
// moves the unpacked files into the toolchain inside the update's
// transaction and writes the records; it is the only step that touches the
// prefix, and runs for one component at a time. The progress line goes from
// "unpacking" (a bar over the archive's bytes, left full while the
// component waits for its turn) through "installing" (a spinner) to
// "installed".

#include "utils/cancel.hpp"
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archive/decoders.hpp"
#include "distribution/component/components.hpp"
#include "distribution/component/package.hpp"
#include "distribution/component/transaction.hpp"
#include "diskio/executor.hpp"
#include "progress/bar.hpp"
#include "utils/temp.hpp"

namespace morvel::dist::component {

struct DownloadedComponent {
  std::string pkg;
  std::optional<std::string> target;
  std::string short_name;
  std::filesystem::path archive;
  archive::Compression compression = archive::Compression::XZ;
  utils::temp::Dir temp_dir;
  std::unique_ptr<diskio::Executor> executor;
  progress::ProgressBar status;
  std::size_t width = 13;

  // `pkg`, or "{pkg}-{target}" for a target-specific component.
  std::string installer_name() const;
};

// A component whose archive is unpacked and checked, waiting to be
// installed. The package owns the temporary directory: dropping it deletes
// the unpacked files.
struct UnpackedComponent {
  std::string pkg;
  std::string installer_name;
  std::unique_ptr<ComponentPackage> package;
  progress::ProgressBar status;
  std::size_t width = 13;
};

// Opens the archive, shows the unpacking bar and unpacks it through the
// component's disk writer into its temporary directory, then checks that the
// package holds the component. Once `cancel` is requested, the next read of
// the archive fails with its error. On failure the temporary directory
// is gone and the executor has finished.
Result<UnpackedComponent> unpack_downloaded_component(DownloadedComponent component,
                                                      const utils::Cancel* cancel = nullptr);

// Installs an unpacked component into the transaction; hands the
// transaction back, or drops it (which rolls it back) and returns the error.
Result<Transaction> install_unpacked_component(UnpackedComponent component, Transaction tx,
                                               const Components& installation);

// Both steps in turn, on one blocking worker.
Result<Transaction> install_downloaded_component(DownloadedComponent component, Transaction tx,
                                                 const Components& installation);

}  // namespace morvel::dist::component
