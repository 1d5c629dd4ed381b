#pragma once
// Installing one downloaded component archive: unpack it through the disk
// writer into a temporary directory, check that the package holds the
// component, and install it into the toolchain inside the update's
// transaction, while its progress line goes from "unpacking" (a bar over
// the archive's bytes) through "installing" (a spinner) to "installed".

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archive/decoders.hpp"
#include "dist/component/components.hpp"
#include "dist/component/transaction.hpp"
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
  temp::Dir temp_dir;
  std::unique_ptr<diskio::Executor> executor;
  progress::ProgressBar status;
  std::size_t width = 13;

  // `pkg`, or "{pkg}-{target}" for a target-specific component.
  std::string installer_name() const;
};

// Runs on a blocking worker; hands the transaction back, or drops it (which
// rolls it back) and returns the error.
Result<Transaction> install_downloaded_component(DownloadedComponent component, Transaction tx,
                                                 const Components& installation);

}  // namespace morvel::dist::component
