// Applying an update: plan, remove what goes, download what comes, unpack
// each archive as soon as it has arrived and install it in its turn, record
// the new state and commit, all in one Transaction.
//
// Threads: downloads run on the blocking pool, at most
// MORVEL_CONCURRENT_DOWNLOADS at once, started in plan order. Each archive
// that has arrived is unpacked into its own temporary directory on the same
// pool, several at once (decoding is bound by the processor), splitting the
// memory budget between them (share_unpacking). Unpacking touches nothing of
// the toolchain. Installs (moving the unpacked files into the prefix and
// writing the records) run one at a time, in the order downloads finished,
// and the Transaction moves into the running install and back. This thread
// only waits for events. When anything fails, the other downloads and
// unpacks are told to stop (a running transfer is aborted at once, keeping
// its partial file for a later resume) and every task is waited for before
// the error is returned: after `update` returns, no thread touches the
// prefix or a temporary directory, and any rollback is done. A SIGINT or
// SIGTERM caught while the transaction is open stops the tasks the same way
// and fails the update with "interrupted by ...".

#include "distribution/manifestation.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "config/dist_server.hpp"
#include "distribution/component/temp_cleanup.hpp"
#include "distribution/download.hpp"
#include "distribution/install_io.hpp"
#include "download/progress_line.hpp"
#include "progress/multi.hpp"
#include "distribution/manifestation.hpp"
#include "errors/morvel_error.hpp"
#include "errors/out_of_memory.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

namespace {

using component::Transaction;

constexpr std::string_view UPDATE_TARGET = "morvel::dist::manifestation";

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

// An archive that has arrived, with its temporary directory and what its
// disk writer is made from; `order` counts arrivals from 0.
struct Downloaded {
  std::size_t order = 0;
  const Job* job;
  fs::path archive;
  utils::temp::Dir temp_dir;
  UnpackSettings settings;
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
    auto line = download::add_download_line(bars, c.display_name(m, target), width);
    jobs.push_back(Job{c, m.short_name(c), c.qualified_name(m), tp->bins.front(), std::move(line.bar),
                       std::move(line.status)});
  }
  return jobs;
}

// The download, unpack and install loop.
class Pipeline {
 public:
  Pipeline(InstallIo& io, const config::DownloadOptions& options, const Manifestation& manifestation,
           std::vector<Job> jobs, std::size_t width, std::size_t limit, unsigned retries)
      : m_io(io), m_options(options), m_manifestation(manifestation), m_jobs(std::move(jobs)), m_width(width),
        m_limit(limit), m_retries(retries), m_processors(options.process.processor_count()) {
    // Each job reports its download and its unpack once: a task's report
    // never needs memory it might not get.
    m_downloads_done.reserve(m_jobs.size());
    m_unpacks_done.reserve(m_jobs.size());
  }

  // Runs every job; hands the transaction back with the hashes of the
  // archives used, or fails after every task has ended.
  Result<Transaction> run(Transaction tx, std::vector<std::string>& finished_hashes) {
    std::optional<Transaction> slot;
    slot.emplace(std::move(tx));
    std::optional<Error> failure;
    std::size_t next = 0;
    std::size_t arrived = 0;
    std::size_t next_install = 0;
    std::deque<Downloaded> to_unpack;
    std::map<std::size_t, component::UnpackedComponent> unpacked;  // by order of arrival

    std::unique_lock lock(m_mutex);
    while (!failure) try {
      while (m_running_downloads < m_limit && next < m_jobs.size()) start_download(next++);
      while (!to_unpack.empty()) {
        UnpackSharing sharing = share_unpacking(to_unpack.front().settings, m_processors, m_jobs.size());
        if (m_running_unpacks >= sharing.slots) break;
        start_unpack(std::move(to_unpack.front()), sharing.writer_budget);
        to_unpack.pop_front();
      }
      if (slot && !m_installing) {
        if (next_install == m_jobs.size()) break;
        if (auto it = unpacked.find(next_install); it != unpacked.end()) {
          start_install(std::move(it->second), std::move(*slot));
          unpacked.erase(it);
          slot.reset();
          ++next_install;
        }
      }
      m_cv.wait(lock, [&] { return !m_downloads_done.empty() || !m_unpacks_done.empty() || m_install_done.has_value(); });
      // Taken whole and cleared (keeping their room) before anything here
      // can fail for want of memory.
      std::vector<Result<Downloaded>> downloads = take(m_downloads_done);
      std::vector<std::pair<std::size_t, Result<component::UnpackedComponent>>> unpacks = take(m_unpacks_done);
      if (m_install_done) {
        auto r = std::move(*m_install_done);
        m_install_done.reset();
        if (r) slot.emplace(std::move(*r));
        else if (!failure) failure = std::move(r.error());
      }
      for (auto& done : downloads) {
        if (!done) {
          if (!failure) failure = std::move(done.error());
          continue;
        }
        finished_hashes.push_back(done->job->archive.hash);
        done->order = arrived++;
        to_unpack.push_back(std::move(*done));
      }
      for (auto& [order, done] : unpacks) {
        if (done) unpacked.emplace(order, std::move(*done));
        else if (!failure) failure = std::move(done.error());
      }
    } catch (const std::bad_alloc&) {
      // What was taken goes; the tasks still running are stopped below.
      failure = out_of_memory("installing components");
    }
    if (!failure) return std::move(*slot);
    // Told apart from the failures it caused in the tasks it stopped.
    if (auto interrupted = utils::check_interrupt(); !interrupted) failure = std::move(interrupted.error());

    // Stop the rest and wait for every task: an install still running
    // finishes (or fails) with the transaction, which is then dropped here.
    // Unpacked and waiting archives go with their temporary directories.
    m_cancel.request();
    m_cv.wait(lock, [&] {
      m_downloads_done.clear();
      m_unpacks_done.clear();
      return m_running_downloads == 0 && m_running_unpacks == 0 && !m_installing;
    });
    m_install_done.reset();
    to_unpack.clear();
    unpacked.clear();
    return std::unexpected(std::move(*failure));
  }

 private:
  // The reports of the tasks, taken by the loop: moved out into a vector of
  // the same room, the emptied one keeping its own.
  template <class T>
  static std::vector<T> take(std::vector<T>& reports) {
    std::vector<T> out;
    out.reserve(reports.capacity());
    for (auto& r : reports) out.push_back(std::move(r));
    reports.clear();
    return out;
  }

  // The start_ functions run under m_mutex. A task the pool refuses (no
  // thread to be had) is reported like a failed one, so the update fails
  // and rolls back. Each task turns memory that runs out into its failure.
  void start_download(std::size_t index) {
    ++m_running_downloads;
    auto spawned = runtime::spawn_blocking([this, index] {
      auto r = catch_out_of_memory("downloading a component", [&] { return download(m_jobs[index]); });
      std::lock_guard lock(m_mutex);
      --m_running_downloads;
      m_downloads_done.push_back(std::move(r));
      m_cv.notify_all();
    });
    if (!spawned) {
      --m_running_downloads;
      m_downloads_done.push_back(std::unexpected(std::move(spawned.error())));
    }
  }

  Result<Downloaded> download(const Job& job) {
    std::string url = job.archive.url;
    const std::string& server = m_options.tmp_cx->dist_server();
    if (!server.empty() && server != config::DEFAULT_DIST_SERVER) url = config::default_dist_server(url, server);
    TRY(m_cancel.check());
    // An address that does not parse is the manifest's fault, not a failed
    // download: its error stands alone.
    if (auto parsed = parse_url(url); !parsed) {
      job.status->failed();
      return std::unexpected(std::move(parsed).error());
    }
    auto path = m_io.download_component(m_options, url, job.archive.hash, m_retries, *job.status, m_cancel);
    if (!path) {
      job.status->failed();
      return std::unexpected(path.error().context(MorvelError{morvel_error::ComponentDownloadFailed{job.qualified_name}}));
    }
    job.status->finished();
    // Prepared right away: each archive gets its own directory, and the
    // settings of its disk writer are read (and their errors found) now.
    auto dir = TRY(m_options.tmp_cx->new_directory());
    auto settings = TRY(unpack_settings(m_options.process));
    return Downloaded{0, &job, std::move(*path), std::move(dir), settings};
  }

  // The worker owns everything of the archive until it reports, so nothing
  // of it is deleted after the loop has seen the last report.
  void start_unpack(Downloaded d, std::uint64_t budget) {
    const std::size_t arrival = d.order;
    auto state = std::make_shared<std::optional<Downloaded>>(std::move(d));
    ++m_running_unpacks;
    auto spawned = runtime::spawn_blocking([this, state, budget] {
      std::size_t order = (*state)->order;
      auto r = catch_out_of_memory("unpacking a component", [&] { return unpack(std::move(**state), budget); });
      state->reset();
      // A test may hold the process here, with the archive unpacked and not yet installed.
      if (r) utils::test_hold("unpacked");
      std::lock_guard lock(m_mutex);
      --m_running_unpacks;
      m_unpacks_done.emplace_back(order, std::move(r));
      m_cv.notify_all();
    });
    if (!spawned) {
      --m_running_unpacks;
      m_unpacks_done.emplace_back(arrival, std::unexpected(std::move(spawned.error())));
    }
  }

  Result<component::UnpackedComponent> unpack(Downloaded d, std::uint64_t budget) {
    const Job& job = *d.job;
    auto executor = diskio::choose_executor(budget, d.settings.threads);
    component::DownloadedComponent c{job.component.pkg,
                                     job.component.target ? std::optional(job.component.target->text) : std::nullopt,
                                     job.short_name,
                                     std::move(d.archive),
                                     archive_compression(job.archive.compression),
                                     std::move(d.temp_dir),
                                     std::move(executor),
                                     job.bar,
                                     m_width};
    return m_io.unpack_component(std::move(c), m_cancel);
  }

  void start_install(component::UnpackedComponent c, Transaction tx) {
    auto state = std::make_shared<std::pair<std::optional<component::UnpackedComponent>, std::optional<Transaction>>>();
    state->first.emplace(std::move(c));
    state->second.emplace(std::move(tx));
    m_installing = true;
    auto spawned = runtime::spawn_blocking([this, state] {
      // A failed allocation drops the transaction on the way out, which
      // rolls it back.
      auto r = catch_out_of_memory("installing a component", [&] {
        return component::install_unpacked_component(std::move(*state->first), std::move(*state->second),
                                                     m_manifestation.installation());
      });
      state->first.reset();
      state->second.reset();
      std::lock_guard lock(m_mutex);
      m_installing = false;
      m_install_done.emplace(std::move(r));
      m_cv.notify_all();
    });
    // The refused task took the transaction with it, which rolled it back.
    if (!spawned) {
      m_installing = false;
      m_install_done.emplace(std::unexpected(std::move(spawned.error())));
    }
  }

  InstallIo& m_io;
  const config::DownloadOptions& m_options;
  const Manifestation& m_manifestation;
  std::vector<Job> m_jobs;
  std::size_t m_width;
  std::size_t m_limit;
  unsigned m_retries;
  std::size_t m_processors;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::size_t m_running_downloads = 0;
  std::size_t m_running_unpacks = 0;
  bool m_installing = false;
  std::vector<Result<Downloaded>> m_downloads_done;
  std::vector<std::pair<std::size_t, Result<component::UnpackedComponent>>> m_unpacks_done;
  std::optional<Result<Transaction>> m_install_done;
  utils::Cancel m_cancel;
};

// Deletes the archives this update used from the download cache; the first
// failure is returned.
Result<void> clean(const config::DownloadOptions& options, const std::vector<std::string>& hashes) {
  for (const auto& h : hashes)
    if (auto r = remove_cached_archive(options.download_dir, h); !r)
      return std::unexpected(r.error().context("cleaning up cached downloads"));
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
  log::debug(UPDATE_TARGET, "component {} not found during uninstall", m.short_name(c));
  return tx;
}

Result<UpdateOutcome> Manifestation::update(const Manifest& new_manifest, const ComponentChanges& changes, bool force,
                                            const config::DownloadOptions& options,
                                            const toolchain::ToolchainDesc& toolchain, bool implicit_modify) const {
  fs::path rel_manifest = InstallPrefix::rel_manifest_file(InstallPrefix::CHANNEL_MANIFEST);
  if (auto setting = options.process.var(utils::TEST_SIGNAL_AT_VAR)) utils::arm_test_signal(*setting);
  else utils::arm_test_signal(std::nullopt);
  if (auto setting = options.process.var(utils::TEST_HOLD_AT_VAR)) utils::arm_test_hold(*setting);
  else utils::arm_test_hold(std::nullopt);
  if (auto setting = options.process.var(utils::TEST_FAIL_VAR)) utils::arm_test_failures(*setting);
  else utils::arm_test_failures(std::nullopt);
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

  // What killed processes left in the temporary area goes before this
  // change adds its own.
  component::clear_ended_temp_items(*options.tmp_cx, m_prefix.path);
  std::optional<Transaction> tx;
  tx.emplace(m_prefix, options.tmp_cx);
  tx.emplace(TRY(remove_legacy_install(config, std::move(*tx))));

  if (!plan.components_to_uninstall.empty() && TRY(m_installation.list()).empty())
    log::info(UPDATE_TARGET, "recovering from a partially installed toolchain");
  for (const auto& c : plan.components_to_uninstall) {
    std::string name = new_manifest.short_name(c);
    bool other = c.target && *c.target != m_target_tuple;
    if (other)
      log::info(UPDATE_TARGET, "{} {} for target {}", implicit_modify ? "removing previous version of component" : "removing component",
                name, c.target->text);
    else
      log::info(UPDATE_TARGET, "{} {}", implicit_modify ? "removing previous version of component" : "removing component", name);
    tx.emplace(TRY(uninstall_component(c, new_manifest, std::move(*tx))));
  }

  std::vector<std::string> hashes;
  if (!jobs.empty()) {
    if (jobs.size() == 1) log::info(UPDATE_TARGET, "downloading component {}", jobs.front().short_name);
    else log::info(UPDATE_TARGET, "downloading {} components", jobs.size());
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

  // The last moment a caught signal can still undo the change (a signal
  // after it still sets the exit status).
  TRY(utils::check_interrupt());
  // The cache is only a cache: an archive that cannot be deleted is worth a
  // warning, not undoing an install that worked.
  // The whole chain names the file and the cause.
  if (auto r = clean(options, hashes); !r) log::warn(UPDATE_TARGET, "{}", r.error().to_alternate_string());
  TRY(std::move(*tx).commit());
  return UpdateOutcome::Changed;
}

}  // namespace morvel::dist
