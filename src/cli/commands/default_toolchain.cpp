// `default`: shows, clears or sets the default toolchain. Setting an official
// toolchain installs it first when it is missing.

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "cli/commands/update_summary.hpp"
#include "local/active.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "utils/cancel.hpp"

namespace morvel::cli::commands {

namespace {

constexpr std::string_view DEFAULT_TOOLCHAIN_TARGET = "morvel::cli::morvel_mode";

// A new default changes nothing where an override is in force; say so.
Result<void> note_override_in_use(config::Cfg& cfg) {
  // Looked up after the default is written or cleared, so the active toolchain reflects the new
  // setting; any source other than Default, such as an override, takes precedence over it.
  auto active = TRY(local::active_toolchain(cfg));
  if (active && active->second.kind() != local::ActiveSource::Kind::Default)
    log::info(DEFAULT_TOOLCHAIN_TARGET, "note that the toolchain '{}' is currently in use ({})", active->first.to_string(),
              active->second.fmt_display());
  return {};
}

}  // namespace

Result<int> default_show(config::Cfg& cfg, const ColorableTerminal& out) {
  auto name = TRY(local::default_toolchain(cfg));
  // Having no default is an error rather than empty output.
  if (!name) return std::unexpected(Error::msg("no default toolchain is configured"));
  auto guard = out.lock();
  TRY(put(guard, name->to_string() + " (default)\n"));
  return 0;
}

Result<int> default_unset(config::Cfg& cfg) {
  // Once cleared, any toolchain still active comes from another source, which the note reports.
  TRY(cfg.set_default_toolchain(std::nullopt));
  TRY(note_override_in_use(cfg));
  return 0;
}

Result<int> default_set(config::Cfg& cfg, const ColorableTerminal& out, const toolchain::ResolvableToolchainName& name,
                        config::ForceNonHost force_non_host) {
  if (const auto* partial = name.official()) {
    auto host = TRY(cfg.default_host_tuple());
    // The partial name is completed with the default host tuple before anything is installed or
    // stored.
    auto desc = TRY(partial->resolve(host));
    if (auto setting = cfg.process().var(utils::TEST_HOLD_AT_VAR)) utils::arm_test_hold(*setting);
    // Installs only if missing; a failed install returns before the default is written, leaving
    // the old default in place.
    auto [status, tc] = TRY(local::ensure_installed(cfg, local::OfficialOverride{desc, {}, {}, std::nullopt},
                                                    force_non_host, local::Verbose::Yes));
    TRY(cfg.set_default_toolchain(toolchain::ToolchainName(desc)));
    {
      // The blank line is written under a lock that is released before the summary is shown.
      auto guard = out.lock();
      TRY(put(guard, "\n"));
    }
    TRY(show_channel_update(cfg, out, SummarySubject::of(desc), status));
  } else {
    const auto& custom = *name.custom();
    // A custom toolchain is never installed: it must be linked already.
    auto opened = local::Toolchain::open(cfg, toolchain::LocalToolchainName(custom));
    // A custom name that is not linked fails here, so the default is never set to a toolchain that
    // cannot be opened.
    if (!opened) return std::unexpected(Error::from(std::move(opened.error())));
    TRY(cfg.set_default_toolchain(toolchain::ToolchainName(custom)));
  }
  TRY(note_override_in_use(cfg));
  return 0;
}

}  // namespace morvel::cli::commands
