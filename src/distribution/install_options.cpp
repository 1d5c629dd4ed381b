/*
 * Builds install options and runs one install or update of a toolchain folder through
 * sync_channel. install_into calls sync_channel once per attempt. For an undated nightly, a
 * failure for missing components or a missing release moves the attempt date back one day through
 * previous_day. The walk is bounded by backtrack_limit and by the installed date. Dates stay
 * YYYY-MM-DD text throughout, checked by parse_date and rebuilt by format_date. CompilerVersion
 * puts off the costly version query until the first get.
 */
#include "distribution/install_options.hpp"

#include <charconv>
#include <chrono>

#include "distribution/manifestation.hpp"
#include "distribution/sync_channel.hpp"
#include "errors/dist_resolve_error.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

namespace {

constexpr std::string_view INSTALL_OPTIONS_TARGET = "morvel::dist";
// The lowest date the walk may reach, used when no parseable installed date is known or when
// downgrades are allowed.
constexpr std::string_view FIRST_MANIFEST_DATE = "2014-12-20";

// Accepts only exactly ten characters with dashes at offsets 4 and 7 and digit-only fields; a day
// that does not exist in its month, such as day 31 of month 04, fails ymd.ok().
std::optional<std::chrono::year_month_day> parse_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  auto num = [&](std::string_view part, auto& out) {
    // from_chars alone would accept a leading '-', so this digit check is what rejects signs.
    if (part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && p == part.data() + part.size();
  };
  if (!num(s.substr(0, 4), y) || !num(s.substr(5, 2), m) || !num(s.substr(8, 2), d)) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Zero-padding keeps every result ten characters long, so plain string comparison of two results
// follows date order, which install_into relies on.
std::string format_date(std::chrono::year_month_day ymd) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Shows a component by the name the renames map its package to, adding the target only when it
// differs from the toolchain's own; e.g. renames holding "a" -> "b" and a component "a" for
// another target T give "b-T".
std::string display_name(const ComponentRef& c, const ReverseRenames& renames, const TargetTuple& target) {
  auto it = renames.find(c.pkg);
  std::string name = it != renames.end() ? it->second : c.pkg;
  if (c.target && *c.target != target.text) name += "-" + *c.target;
  return name;
}

}  // namespace

CompilerVersion::CompilerVersion(std::function<std::string()> ask) : m_state(std::make_shared<State>()) {
  m_state->ask = std::move(ask);
}

const std::string& CompilerVersion::get() const {
  // Copies share m_state, so the function runs once across all of them; if it throws, call_once
  // leaves the flag unset and the next get asks again.
  std::call_once(m_state->once, [this] { m_state->text = m_state->ask(); });
  return m_state->text;
}

// Worked cases: unset gives 21, "+7" gives 7, "-3" and "0" give 1, and "+-3", "7x" or a value
// outside int range give 21.
int backtrack_limit(const Process& process) {
  auto v = process.non_empty_var("MORVEL_BACKTRACK_LIMIT");
  if (!v) return 21;
  std::string_view s = *v;
  bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && s.starts_with('-'))) return 21;
  int n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return 21;
  return std::max(n, 1);
}

std::optional<std::string> previous_day(std::string_view date) {
  auto ymd = parse_date(date);
  if (!ymd) return std::nullopt;
  // Going through sys_days means that stepping back from the first of a month or year lands on the
  // right last day.
  return format_date(std::chrono::year_month_day(std::chrono::sys_days(*ymd) - std::chrono::days(1)));
}

Result<DistInstallOptions> DistInstallOptions::create(std::vector<std::string> components,
                                                      std::vector<std::string> targets,
                                                      toolchain::ToolchainDesc toolchain, Profile profile, Force force,
                                                      const config::Cfg& cfg) {
  // The only step that can fail; the update-hash folder is created here.
  fs::path hash_file = TRY(cfg.update_hash_file(toolchain, config::Cfg::CreateDir::Yes));
  // The positional fields follow the declaration order in DistInstallOptions: downgrades off,
  // toolchain not known to exist, and no installed date until the caller sets them.
  return DistInstallOptions{&cfg,
                            std::make_shared<const toolchain::ToolchainDesc>(std::move(toolchain)),
                            profile,
                            std::move(hash_file),
                            config::DownloadOptions::from_cfg(cfg),
                            force == Force::Yes,
                            false,
                            false,
                            std::nullopt,
                            std::move(components),
                            std::move(targets)};
}

Result<std::optional<std::string>> DistInstallOptions::install_into(const InstallPrefix& prefix,
                                                                    std::optional<ManifestWithHash> prefetched) const {
  log::Span span(log::Level::Trace, INSTALL_OPTIONS_TARGET, "install_into",
                 {{"profile", std::string(toolchain::to_string(profile))}, {"prefix", prefix.path.string()}});
  const Process& process = download.process;
  // Only a toolchain folder that is not there makes a fresh install: one
  // that cannot be looked at is an error, and its update hash stays.
  const bool fresh = !TRY(utils::dir_exists("toolchain", prefix.path));
  // A leftover update hash with no toolchain folder could make the channel download report
  // "unchanged" and skip the install, so it is removed first; a failed removal aborts.
  if (fresh && TRY(utils::file_exists("update hash", update_hash_file))) {
    log::warn(INSTALL_OPTIONS_TARGET, "removing stray hash file in order to continue: {}", update_hash_file.string());
    std::error_code rm;
    fs::remove(update_hash_file, rm);
    if (rm) return std::unexpected(Error::from(IoError::from(rm)));
  }

  std::string fetched_date;
  std::optional<Error> first_error;
  const toolchain::ToolchainDesc& desc = *toolchain;
  // Only an undated nightly may walk back; a dated request or another channel gets a single
  // attempt.
  bool backtrack = desc.channel.kind() == toolchain::Channel::Kind::Nightly && !desc.date;
  int limit = desc.date ? 0 : backtrack_limit(process);

  std::string old_date(FIRST_MANIFEST_DATE);
  // The installed date counts only when it parses. last_date is the earliest day the walk may try,
  // so without allow_downgrade the walk never goes below what is installed.
  if (installed_date_version && parse_date(installed_date_version->first)) old_date = installed_date_version->first;
  std::string last_date = allow_downgrade ? std::string(FIRST_MANIFEST_DATE) : old_date;

  Manifestation manifestation = TRY(Manifestation::open(prefix, desc.target));
  // The installed manifest, when there is one, supplies the renames used to name missing
  // components in the log.
  auto current = TRY(manifestation.load_manifest());

  toolchain::ToolchainDesc attempt = desc;
  // Every failure passes through here. On a fresh install the partly made toolchain folder is
  // removed, and whether that works is ignored, so a later run again starts fresh.
  auto fail = [&](Error e) -> Result<std::optional<std::string>> {
    if (fresh) (void)utils::remove_dir("toolchain", prefix.path);
    log::event(log::Level::Trace, INSTALL_OPTIONS_TARGET, "install_into failed", {{"error", e.to_string()}});
    return std::unexpected(std::move(e));
  };
  bool first = true;
  while (true) {
    // The prefetched manifest belongs to the first, undated attempt only, so it is moved once;
    // later attempts fetch their own dated manifest.
    SyncRequest req{first ? std::move(prefetched) : std::nullopt,
                    update_hash_file,
                    &attempt,
                    // A folder that is gone (an interrupted first install was undone)
                    // is installed afresh: with the profile, and no compiler to ask.
                    toolchain_exists && !fresh ? std::nullopt : std::optional(profile),
                    &prefix,
                    force,
                    components,
                    targets,
                    installed_date_version && !fresh ? &installed_date_version->second : nullptr};
    first = false;
    auto r = sync_channel(std::move(req), download, fetched_date, *config);
    if (r) return r;
    // Without backtracking, any failure is final.
    if (!backtrack) return fail(std::move(r.error()));
    const DistResolveError* dre = r.error().find<DistResolveError>();
    // Missing components use up one unit of the limit. The first such error is kept as the one to
    // report, since it concerns the newest nightly tried.
    if (const auto* found = dre ? dre->as<dist_resolve_error::ToolchainComponentsMissing>() : nullptr) {
      const auto& missing = *found;
      const ReverseRenames& renames = current ? current->reverse_renames : missing.reverse_renames;
      std::string names;
      for (const auto& c : missing.components) {
        if (!names.empty()) names += ", ";
        names += display_name(c, renames, desc.target);
      }
      log::info(INSTALL_OPTIONS_TARGET, "skipping nightly with missing component{}: {}", missing.components.size() >= 2 ? "s" : "", names);
      if (!first_error) first_error = std::move(r.error());
      --limit;
    } else if (!(dre && dre->is<dist_resolve_error::MissingReleaseForToolchain>())) {
      return fail(std::move(r.error()));
    }
    // E.g. with limit 3 and three nightlies in a row lacking a component, the third failure brings
    // the limit to 0 and the error of the newest nightly is returned.
    if (limit < 1) return fail(first_error ? std::move(*first_error) : std::move(r.error()));

    // An undated attempt steps back from fetched_date, as sync_channel left it; an empty value
    // means no manifest date was learned.
    std::string from = attempt.date ? *attempt.date : fetched_date;
    // Not even the newest nightly exists: nothing to step back from.
    if (from.empty()) return fail(first_error ? std::move(*first_error) : std::move(r.error()));
    auto day = previous_day(from);
    // A server date we cannot step back from ends the walk with a clear error.
    if (!day) return fail(Error::fmt("Malformed manifest date: {}", from));
    // String comparison works because both sides are zero-padded YYYY-MM-DD; a day equal to
    // last_date is still tried, and one before it ends the walk.
    if (*day < last_date) return fail(first_error ? std::move(*first_error) : std::move(r.error()));
    attempt.date = *day;
  }
}

}  // namespace morvel::dist
