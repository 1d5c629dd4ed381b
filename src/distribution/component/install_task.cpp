/*
 * Unpacks a downloaded component archive into its temporary directory and then installs it into a
 * toolchain's transaction, driving the component's progress line through both steps. The archive
 * is read through CountingReader, which checks an optional cancel before every read and adds each
 * read's byte count to the bar. The unpacked package must contain the component's installer name,
 * or the result is a CorruptComponent error. Installing hands the transaction to the package's
 * install, shows a spinner while it runs, and on success finishes the bar as "installed".
 * install_downloaded_component runs both steps in one call, without a cancel.
 */
#include "distribution/component/install_task.hpp"

#include <fmt/format.h>

#include "distribution/component/download_reader.hpp"
#include "distribution/component/tarball.hpp"
#include "errors/morvel_error.hpp"
#include "progress/style.hpp"

namespace morvel::dist::component {

namespace {

// The archive file, counted on the component's progress line as it is read.
// A requested `cancel` fails the next read, which ends the unpacking early.
class CountingReader final : public archive::ByteSource {
 public:
  CountingReader(DownloadReader reader, progress::ProgressBar bar, const utils::Cancel* cancel)
      : m_reader(std::move(reader)), m_bar(std::move(bar)), m_cancel(cancel) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // Checked before the read, so a cancel takes effect at the next read and no further bytes are
    // counted.
    if (m_cancel) TRY(m_cancel->check());
    TRY_ASSIGN(std::size_t n, m_reader.read(buf));
    // Adds the bytes actually read; a final read of 0 adds nothing.
    m_bar.inc(n);
    return n;
  }

 private:
  DownloadReader m_reader;
  progress::ProgressBar m_bar;
  const utils::Cancel* m_cancel;
};

}  // namespace

std::string DownloadedComponent::installer_name() const {
  // For pkg "std" and target "t1" this gives "std-t1". Without a target it is just "std".
  return target ? fmt::format("{}-{}", pkg, *target) : pkg;
}

Result<UnpackedComponent> unpack_downloaded_component(DownloadedComponent c, const utils::Cancel* cancel) {
  std::string name = c.installer_name();

  // On failure the temporary directory and the executor go with `c`.
  TRY_ASSIGN(DownloadReader reader, open_download_reader(c.archive));

  progress::ProgressBar& bar = c.status;
  // Clears anything the bar showed during the download before the unpacking style is set.
  bar.reset();
  bar.set_style(progress::ProgressStyle::prefixed(
                    c.width, "unpacking   [{bar:15}] {total_bytes:>11} ({bytes_per_sec}, ETA: {eta})")
                    .progress_chars("## "));
  auto stream = std::make_unique<CountingReader>(std::move(reader), bar, cancel);
  TRY_ASSIGN(DirectoryPackage package, TarballPackage::unpack(std::move(stream), c.compression, std::move(c.temp_dir),
                                                              std::move(c.executor)));

  // The package is looked up by installer name and package name. A failure reports the component's
  // short name.
  if (!package.contains(name, std::string_view(c.pkg)))
    return std::unexpected(Error::from(MorvelError{morvel_error::CorruptComponent{c.short_name}}));
  return UnpackedComponent{std::move(c.pkg), std::move(name),
                           std::make_unique<DirectoryPackage>(std::move(package)), std::move(c.status), c.width};
}

Result<Transaction> install_unpacked_component(UnpackedComponent c, Transaction tx, const Components& installation) {
  progress::ProgressBar& bar = c.status;
  bar.set_style(progress::ProgressStyle::prefixed(c.width, "installing {spinner:.green} {total_bytes:>28}")
                    .tick_chars("|/-\\ "));
  // The tick keeps the spinner moving while install blocks the thread.
  bar.enable_steady_tick(std::chrono::milliseconds(100));

  auto installed = c.package->install(installation, c.installer_name, std::string_view(c.pkg), std::move(tx));
  if (!installed) {
    // The tick is stopped on failure, so the spinner does not keep running after the error is
    // returned.
    bar.disable_steady_tick();
    return std::unexpected(installed.error());
  }
  bar.set_message("installed");
  bar.set_style(progress::ProgressStyle::prefixed(c.width, "{msg:.green.bold} {total_bytes:>31}"));
  bar.finish();
  return std::move(*installed);
}

Result<Transaction> install_downloaded_component(DownloadedComponent c, Transaction tx, const Components& installation) {
  // No cancel is passed, so this path reads the archive to its end.
  TRY_ASSIGN(UnpackedComponent unpacked, unpack_downloaded_component(std::move(c)));
  return install_unpacked_component(std::move(unpacked), std::move(tx), installation);
}

}  // namespace morvel::dist::component
