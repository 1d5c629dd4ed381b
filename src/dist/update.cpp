// Applying an update: plan, remove what goes, download what comes and
// install each archive as soon as it has arrived, record the new state and
// commit, all in one Transaction.
//
// Threads: downloads run on the blocking pool, at most
// MORVEL_CONCURRENT_DOWNLOADS at once, started in plan order; installs run
// one at a time on the same pool, in the order downloads finished, and the
// Transaction moves into the running install and back. This thread only
// waits for events. When anything fails, the other downloads are told to
// stop and every task is waited for before the error is returned: after
// `update` returns, no thread touches the prefix and any rollback is done.

#include "dist/manifestation.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "config/dist_server.hpp"
#include "dist/download.hpp"
#include "dist/install_io.hpp"
#include "download/progress_line.hpp"
#include "progress/multi.hpp"
#include "dist/manifestation.hpp"
#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

namespace {

using component::Transaction;

constexpr std::string_view TARGET = "morvel::dist::manifestation";

// One archive to fetch, with its progress line: the bar (a shared handle)
// and the download's status drawn on it.
struct Job {
  Component component;
  std::string short_name;
  std::string qualified_name;
  HashedBinary archive;
  progress::ProgressBar bar;
  std::shared_ptr<download::DownloadStatus> status;
};

// An archive that has arrived, prepared for unpacking.
struct Downloaded {
  const Job* job;
  fs::path archive;
  temp::Dir temp_dir;
  std::unique_ptr<diskio::Executor> executor;
};

std::string installer_name(const Component& c) { return c.target ? c.pkg + "-" + c.target->text : c.pkg; }

// The jobs in plan order, each with its line in `bars`; the prefix column
// is as wide as the longest display name, at least 13.
Result<std::vector<Job>> download_jobs(const UpdatePlan& plan, const Manifest& m, const TargetTuple& target,
                                       const progress::MultiProgress& bars, std::size_t& width) {
  width = 13;
  for (const auto& c : plan.components_to_install) width = std::max(width, c.display_name(m, target).size());
  std::vector<Job> jobs;
  for (const auto& c : plan.components_to_install) {
    const Package* pkg = TRY(m.get_package(c.pkg));
    const TargetedPackage* tp = TRY(pkg->target_package(c.target));
    if (tp->bins.empty()) continue;
    progress::ProgressBar bar;
    bar.set_prefix(c.display_name(m, target));
    bars.add(bar);
    auto status = std::make_shared<download::DownloadStatus>(width, download::progress_line(bar));
    jobs.push_back(Job{c, m.short_name(c), c.qualified_name(m), tp->bins.front(), bar, std::move(status)});
  }
  return jobs;
}

// The download-and-install loop.
class Pipeline {
 public:
  Pipeline(InstallIo& io, const config::DownloadOptions& options, const Manifestation& manifestation,
           std::vector<Job> jobs, std::size_t width, std::size_t limit, unsigned retries)
      : m_io(io), m_options(options), m_manifestation(manifestation), m_jobs(std::move(jobs)), m_width(width),
        m_limit(limit), m_retries(retries) {}

  // Runs every job; hands the transaction back with the hashes of the
  // archives used, or fails after every task has ended.
  Result<Transaction> run(Transaction tx, std::vector<std::string>& finished_hashes) {
    std::optional<Transaction> slot;
    slot.emplace(std::move(tx));
    std::optional<Error> failure;
    std::size_t next = 0;
    std::deque<Downloaded> queue;

    std::unique_lock lock(m_mutex);
    while (!failure) {
      while (m_running_downloads < m_limit && next < m_jobs.size()) start_download(next++);
      if (!queue.empty() && slot && !m_installing) {
        start_install(std::move(queue.front()), std::move(*slot));
        queue.pop_front();
        slot.reset();
      }
      if (next == m_jobs.size() && m_running_downloads == 0 && queue.empty() && slot && !m_installing) break;
      m_cv.wait(lock, [&] { return !m_downloads_done.empty() || m_install_done.has_value(); });
      while (!m_downloads_done.empty()) {
        auto done = std::move(m_downloads_done.front());
        m_downloads_done.pop_front();
        if (!done) {
          if (!failure) failure = std::move(done.error());
          continue;
        }
        finished_hashes.push_back(done->job->archive.hash);
        queue.push_back(std::move(*done));
      }
      if (m_install_done) {
        auto r = std::move(*m_install_done);
        m_install_done.reset();
        if (r) slot.emplace(std::move(*r));
        else if (!failure) failure = std::move(r.error());
      }
    }
    if (!failure) return std::move(*slot);

    // Stop the rest and wait for every task: an install still running
    // finishes (or fails) with the transaction, which is then dropped here.
    m_cancel = true;
    m_cv.wait(lock, [&] {
      m_downloads_done.clear();
      return m_running_downloads == 0 && !m_installing;
    });
    m_install_done.reset();
    return std::unexpected(std::move(*failure));
  }

 private:
  void start_download(std::size_t index) {
    ++m_running_downloads;
    runtime::spawn_blocking([this, index] {
      auto r = download(m_jobs[index]);
      std::lock_guard lock(m_mutex);
      --m_running_downloads;
      m_downloads_done.push_back(std::move(r));
      m_cv.notify_all();
    });
  }

  Result<Downloaded> download(const Job& job) {
    std::string url = job.archive.url;
    const std::string& server = m_options.tmp_cx->dist_server();
    if (!server.empty() && server != config::DEFAULT_DIST_SERVER) url = config::default_dist_server(url, server);
    if (m_cancel) return std::unexpected(Error::msg("download cancelled"));
    auto path = m_io.download_component(m_options, url, job.archive.hash, m_retries, *job.status, m_cancel);
    if (!path) {
      job.status->failed();
      return std::unexpected(path.error().context(MorvelError{me::ComponentDownloadFailed{job.qualified_name}}));
    }
    job.status->finished();
    // Prepared right away: each archive gets its own writer and memory budget.
    auto dir = TRY(m_options.tmp_cx->new_directory());
    auto executor = TRY(unpack_executor(m_options.process));
    return Downloaded{&job, std::move(*path), std::move(dir), std::move(executor)};
  }

  void start_install(Downloaded d, Transaction tx) {
    m_installing = true;
    const Job& job = *d.job;
    component::DownloadedComponent c{job.component.pkg,
                                     job.component.target ? std::optional(job.component.target->text) : std::nullopt,
                                     job.short_name,
                                     std::move(d.archive),
                                     archive_compression(job.archive.compression),
                                     std::move(d.temp_dir),
                                     std::move(d.executor),
                                     job.bar,
                                     m_width};
    auto state = std::make_shared<std::pair<component::DownloadedComponent, std::optional<Transaction>>>(
        std::move(c), std::nullopt);
    state->second.emplace(std::move(tx));
    runtime::spawn_blocking([this, state] {
      auto r = m_io.install_component(std::move(state->first), std::move(*state->second), m_manifestation.installation());
      state->second.reset();
      std::lock_guard lock(m_mutex);
      m_installing = false;
      m_install_done.emplace(std::move(r));
      m_cv.notify_all();
    });
  }

  InstallIo& m_io;
  const config::DownloadOptions& m_options;
  const Manifestation& m_manifestation;
  std::vector<Job> m_jobs;
  std::size_t m_width;
  std::size_t m_limit;
  unsigned m_retries;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::size_t m_running_downloads = 0;
  bool m_installing = false;
  std::deque<Result<Downloaded>> m_downloads_done;
  std::optional<Result<Transaction>> m_install_done;
  std::atomic<bool> m_cancel{false};
};

// Deletes the archives this update used from the download cache; the first
// failure is returned.
Result<void> clean(const config::DownloadOptions& options, const std::vector<std::string>& hashes) {
  for (const auto& h : hashes) {
    fs::path p = options.download_dir / h;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    if (auto r = utils::remove_file("downloaded", p); !r)
      return std::unexpected(r.error().context("cleaning up cached downloads"));
  }
  return {};
}

}  // namespace

Result<Transaction> Manifestation::remove_legacy_install(const std::optional<Config>& config, Transaction tx) const {
  auto listed = TRY(m_installation.list());
  if (config) return tx;
  std::optional<Transaction> slot;
  slot.emplace(std::move(tx));
  for (const auto& c : listed) slot.emplace(TRY(c.uninstall(std::move(*slot))));
  return std::move(*slot);
}

Result<Transaction> Manifestation::uninstall_component(const Component& c, const Manifest& m, Transaction tx) const {
  auto found = TRY(m_installation.find(installer_name(c)));
  if (!found) found = TRY(m_installation.find(c.pkg));
  if (found) return found->uninstall(std::move(tx));
  log::debug(TARGET, "component {} not found during uninstall", m.short_name(c));
  return tx;
}

Result<UpdateOutcome> Manifestation::update(const Manifest& new_manifest, const ComponentChanges& changes, bool force,
                                            const config::DownloadOptions& options,
                                            const toolchain::ToolchainDesc& toolchain, bool implicit_modify) const {
  fs::path rel_manifest = InstallPrefix::rel_manifest_file(InstallPrefix::CHANNEL_MANIFEST);
  auto config = TRY(read_config());
  UpdatePlan plan = TRY(UpdatePlan::build(*this, new_manifest, changes, config));
  if (plan.empty()) return UpdateOutcome::Unchanged;
  TRY(handle_unavailable(plan, new_manifest, m_target_tuple, toolchain.to_string(), force));

  progress::MultiProgress bars(options.progress);
  std::size_t width = 13;
  std::vector<Job> jobs = TRY(download_jobs(plan, new_manifest, m_target_tuple, bars, width));
  std::size_t limit = options.process.concurrent_downloads().value_or(2);
  unsigned retries = max_retries_from_env(options.process);
  InstallIo* io = jobs.empty() ? nullptr : TRY(install_io());

  std::optional<Transaction> tx;
  tx.emplace(m_prefix, options.tmp_cx);
  tx.emplace(TRY(remove_legacy_install(config, std::move(*tx))));

  if (!plan.components_to_uninstall.empty() && TRY(m_installation.list()).empty())
    log::info(TARGET, "recovering from a partially installed toolchain");
  for (const auto& c : plan.components_to_uninstall) {
    std::string name = new_manifest.short_name(c);
    bool other = c.target && *c.target != m_target_tuple;
    if (other)
      log::info(TARGET, "{} {} for target {}", implicit_modify ? "removing previous version of component" : "removing component",
                name, c.target->text);
    else
      log::info(TARGET, "{} {}", implicit_modify ? "removing previous version of component" : "removing component", name);
    tx.emplace(TRY(uninstall_component(c, new_manifest, std::move(*tx))));
  }

  std::vector<std::string> hashes;
  if (!jobs.empty()) {
    if (jobs.size() == 1) log::info(TARGET, "downloading component {}", jobs.front().short_name);
    else log::info(TARGET, "downloading {} components", jobs.size());
    Pipeline pipeline(*io, options, *this, std::move(jobs), width, limit, retries);
    tx.emplace(TRY(pipeline.run(std::move(*tx), hashes)));
  }

  std::string manifest_text = TRY(new_manifest.to_toml());
  TRY(tx->modify_file(rel_manifest));
  TRY(utils::write_file("manifest", m_prefix.path / rel_manifest, manifest_text));

  Config new_config;
  new_config.components = plan.final_components;
  std::string config_text = TRY(new_config.to_toml());
  fs::path rel_config = InstallPrefix::rel_manifest_file(Config::FILE_NAME);
  TRY(tx->modify_file(rel_config));
  TRY(utils::write_file("dist config", m_prefix.path / rel_config, config_text));

  // The cache is only a cache: an archive that cannot be deleted is worth a
  // warning, not undoing an install that worked.
  if (auto r = clean(options, hashes); !r) log::warn(TARGET, "{}", r.error().to_string());
  std::move(*tx).commit();
  return UpdateOutcome::Changed;
}

}  // namespace morvel::dist
