/*
 * Unpacks a downloaded component archive into its package directory, checks that the component is
 * there and installs it into the given transaction. The archive is read through CountingReader,
 * which advances the component's progress bar by every byte the unpacker pulls, so the "unpacking"
 * bar tracks the archive consumed rather than the files written. The same bar is then restyled for
 * each later stage.
 */
#include "dist/component/install_task.hpp"

#include <fmt/format.h>

#include "dist/component/download_reader.hpp"
#include "dist/component/tarball.hpp"
#include "errors/morvel_error.hpp"
#include "progress/style.hpp"

namespace morvel::dist::component {

namespace {

// The archive file, counted on the component's progress line as it is read.
class CountingReader final : public archive::ByteSource {
 public:
  CountingReader(DownloadReader reader, progress::ProgressBar bar) : m_reader(std::move(reader)), m_bar(std::move(bar)) {}
  // A failed read returns its error before the bar is touched, so only bytes actually delivered
  // are counted.
  Result<std::size_t> read(std::span<char> buf) override {
    TRY_ASSIGN(std::size_t n, m_reader.read(buf));
    m_bar.inc(n);
    return n;
  }

 private:
  DownloadReader m_reader;
  progress::ProgressBar m_bar;
};

}  // namespace

std::string DownloadedComponent::installer_name() const {
  return target ? fmt::format("{}-{}", pkg, *target) : pkg;
}

Result<Transaction> install_downloaded_component(DownloadedComponent c, Transaction tx, const Components& installation) {
  const std::string name = c.installer_name();
  const std::string& short_pkg = c.pkg;

  // On failure the temporary directory and the executor go with `c`.
  TRY_ASSIGN(DownloadReader reader, open_download_reader(c.archive));

  // Stays valid after the moves below, because only `temp_dir` and `executor` leave `c`.
  progress::ProgressBar& bar = c.status;
  bar.reset();
  bar.set_style(progress::ProgressStyle::prefixed(
                    c.width, "unpacking   [{bar:15}] {total_bytes:>11} ({bytes_per_sec}, ETA: {eta})")
                    .progress_chars("## "));
  auto stream = std::make_unique<CountingReader>(std::move(reader), bar);
  TRY_ASSIGN(DirectoryPackage package, TarballPackage::unpack(std::move(stream), c.compression, std::move(c.temp_dir),
                                                              std::move(c.executor)));

  // The unpacked package must hold the component under its installer name (pkg, or pkg-target) or
  // its short package name; otherwise the archive counts as corrupt.
  if (!package.contains(name, std::string_view(short_pkg)))
    return std::unexpected(Error::from(MorvelError{me::CorruptComponent{c.short_name}}));

  bar.set_style(progress::ProgressStyle::prefixed(c.width, "installing {spinner:.green} {total_bytes:>28}")
                    .tick_chars("|/-\\ "));
  // Installing reports no byte progress, so a timed tick keeps the spinner turning.
  bar.enable_steady_tick(std::chrono::milliseconds(100));

  auto installed = package.install(installation, name, std::string_view(short_pkg), std::move(tx));
  if (!installed) {
    // Stops the tick so the spinner does not keep turning after the error is returned.
    bar.disable_steady_tick();
    return std::unexpected(installed.error());
  }
  bar.set_message("installed");
  bar.set_style(progress::ProgressStyle::prefixed(c.width, "{msg:.green.bold} {total_bytes:>31}"));
  bar.finish();
  return std::move(*installed);
}

}  // namespace morvel::dist::component
