// The manager's dispatch: which handler a parsed command line runs, and what
// the run does with the handler's result (the quiet end of a listing whose
// reader left, the warning after a command on an empty installation).

#include "cli/dispatch.hpp"

#include "cli/commands/commands.hpp"
#include "cli/completions.hpp"
#include "cli/installer/self_uninstall.hpp"
#include "cli/installer/self_update.hpp"
#include "cli/testament.hpp"
#include "config/cfg.hpp"
#include "process/process.hpp"

namespace morvel::cli::morvel_mode {

namespace {

namespace cmd = commands;

// Lets std::visit take one lambda per alternative. Every lambda must return the same type,
// Result<int>.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Adapts handlers that return Result<void>: an error is passed on by TRY, and success becomes exit
// code 0.
Result<int> done(Result<void> r) {
  TRY(std::move(r));
  return 0;
}

// `install` and `toolchain install` pass their options as parsed.
cmd::UpdateRequest request_of(const UpdateOpts& o) {
  // Positional aggregate initialisation, so this order must match UpdateRequest's field order.
  // Swapping two neighbouring flags would still compile.
  return cmd::UpdateRequest{o.toolchain,      o.profile,        o.component, o.target,   o.no_self_update,
                            o.no_update,      o.force,          o.allow_downgrade,       o.force_non_host,
                            o.override,       o.default_};
}

// `update` has only some of the options; the others stay empty.
cmd::UpdateRequest request_of(const MorvelSubcmd::Update& u) {
  // Fields not set here keep UpdateRequest's defaults.
  cmd::UpdateRequest r;
  r.toolchains = u.toolchain;
  r.no_self_update = u.no_self_update;
  r.force = u.force;
  r.force_non_host = u.force_non_host;
  return r;
}

Result<int> target_cmd(const TargetSubcmd& sub, config::Cfg& cfg, const ColorableTerminal& out) {
  return std::visit(Overload{
                        [&](const TargetSubcmd::List& v) {
                          // Target and component listings take the same ListOptions, built from
                          // the same three parsed fields.
                          return cmd::target_list(cfg, out, cmd::ListOptions{v.toolchain, v.installed, v.quiet});
                        },
                        [&](const TargetSubcmd::Add& v) { return cmd::target_add(cfg, v.target, v.toolchain); },
                        [&](const TargetSubcmd::Remove& v) { return cmd::target_remove(cfg, v.target, v.toolchain); },
                    },
                    sub.value);
}

Result<int> component_cmd(const ComponentSubcmd& sub, config::Cfg& cfg, const ColorableTerminal& out) {
  return std::visit(Overload{
                        [&](const ComponentSubcmd::List& v) {
                          return cmd::component_list(cfg, out, cmd::ListOptions{v.toolchain, v.installed, v.quiet});
                        },
                        [&](const ComponentSubcmd::Add& v) {
                          return cmd::component_add(cfg, v.component, v.toolchain, v.target);
                        },
                        [&](const ComponentSubcmd::Remove& v) {
                          return cmd::component_remove(cfg, v.component, v.toolchain, v.target);
                        },
                    },
                    sub.value);
}

// Install and Uninstall here call the same handlers as the top-level install and uninstall
// commands, with the same arguments.
Result<int> toolchain_cmd(const ToolchainSubcmd& sub, config::Cfg& cfg, const ColorableTerminal& out) {
  return std::visit(Overload{
                        [&](const ToolchainSubcmd::List& v) { return cmd::toolchain_list(cfg, out, v.verbose, v.quiet); },
                        [&](const ToolchainSubcmd::Uninstall& v) { return cmd::toolchain_remove(cfg, v.opts.toolchain); },
                        [&](const ToolchainSubcmd::Link& v) { return cmd::toolchain_link(cfg, v.toolchain, v.path); },
                        [&](const ToolchainSubcmd::Install& v) { return cmd::update(cfg, out, request_of(v.opts), true, installer::manager_updater()); },
                    },
                    sub.value);
}

Result<int> default_cmd(const MorvelSubcmd::Default& v, config::Cfg& cfg, const ColorableTerminal& out) {
  // Three cases: no argument shows the default, "none" unsets it, and any other value sets it.
  if (!v.toolchain) return cmd::default_show(cfg, out);
  if (v.toolchain->is_none()) return cmd::default_unset(cfg);
  // name is dereferenced only after is_none() has ruled out the "none" form.
  return cmd::default_set(cfg, out, *v.toolchain->name,
                          v.force_non_host ? config::ForceNonHost::Yes : config::ForceNonHost::No);
}

Result<int> show_cmd(const MorvelSubcmd::Show& v, config::Cfg& cfg, const ColorableTerminal& out) {
  // Without a subcommand, show prints the full report instead of one part of it.
  if (!v.subcmd) return cmd::show(cfg, out, v.verbose);
  return std::visit(Overload{
                        [&](const ShowSubcmd::ActiveToolchain& a) { return cmd::show_active_toolchain(cfg, out, a.verbose); },
                        [&](const ShowSubcmd::Home&) { return cmd::show_morvel_home(cfg, out); },
                        [&](const ShowSubcmd::Profile&) { return cmd::show_profile(cfg, out); },
                    },
                    v.subcmd->value);
}

Result<int> override_cmd(const OverrideSubcmd& sub, config::Cfg& cfg, const ColorableTerminal& out) {
  return std::visit(Overload{
                        [&](const OverrideSubcmd::List&) { return cmd::override_list(cfg, out); },
                        [&](const OverrideSubcmd::Set& s) { return cmd::override_set(cfg, out, s.toolchain, s.path); },
                        [&](const OverrideSubcmd::Unset& u) { return cmd::override_unset(cfg, u.path, u.nonexistent); },
                    },
                    sub.value);
}

// Each setter returns Result<void>; done turns it into exit code 0.
Result<int> set_cmd(const SetSubcmd& sub, config::Cfg& cfg) {
  return std::visit(Overload{
                        [&](const SetSubcmd::DefaultHost& s) { return done(cfg.set_default_host_tuple(s.host_tuple)); },
                        [&](const SetSubcmd::Profile& s) { return done(cfg.set_profile(s.profile_name)); },
                        [&](const SetSubcmd::AutoSelfUpdate& s) {
                          return done(cfg.set_auto_self_update(s.auto_self_update_mode));
                        },
                        [&](const SetSubcmd::AutoInstall& s) { return done(cfg.set_auto_install(s.auto_install_mode)); },
                    },
                    sub.value);
}

}  // namespace

// The stdout terminal is taken once and shared by every handler that prints.
Result<int> dispatch(const MorvelSubcmd& subcmd, config::Cfg& cfg, const Process& process) {
  const ColorableTerminal out = process.stdout_terminal();
  using S = MorvelSubcmd;
  return std::visit(
      Overload{
          [&](const S::Install& v) { return cmd::update(cfg, out, request_of(v.opts), true, installer::manager_updater()); },
          [&](const S::Update& v) { return cmd::update(cfg, out, request_of(v), false, installer::manager_updater()); },
          [&](const S::Check& v) { return cmd::check_updates(cfg, out, v.opts.no_self_update, installer::manager_updater()); },
          [&](const S::Target& v) { return target_cmd(v.subcmd, cfg, out); },
          [&](const S::Component& v) { return component_cmd(v.subcmd, cfg, out); },
          [&](const S::Uninstall& v) { return cmd::toolchain_remove(cfg, v.opts.toolchain); },
          [&](const S::DumpTestament&) { return done(common::dump_testament(process)); },
          [&](const S::Toolchain& v) { return toolchain_cmd(v.subcmd, cfg, out); },
          [&](const S::Default& v) { return default_cmd(v, cfg, out); },
          [&](const S::Show& v) { return show_cmd(v, cfg, out); },
          [&](const S::Override& v) { return override_cmd(v.subcmd, cfg, out); },
          [&](const S::Run& v) {
            // The --install flag becomes InstallIfMissing, which decides whether a missing
            // toolchain is installed before running.
            auto install = v.install ? local::InstallIfMissing::Yes : local::InstallIfMissing::No;
            return cmd::run(cfg, v.toolchain, v.command, install);
          },
          [&](const S::Which& v) { return cmd::which(cfg, out, v.command, v.toolchain); },
          [&](const S::Self_& v) -> Result<int> {
            return std::visit(Overload{
                                  [&](const SelfSubcmd::Update&) { return installer::update_command(cfg); },
                                  [&](const SelfSubcmd::Uninstall& u) {
                                    // The negative flags are turned into positive enums:
                                    // --no-modify-path gives ModifyPath::No, and --no-prompt gives
                                    // Prompt::Skip.
                                    return installer::uninstall(
                                        cfg, u.no_modify_path ? installer::ModifyPath::No : installer::ModifyPath::Yes,
                                        u.no_prompt ? installer::Prompt::Skip : installer::Prompt::Ask);
                                  },
                                  [&](const SelfSubcmd::UpgradeData&) { return done(cfg.upgrade_data()); },
                              },
                              v.subcmd.value);
          },
          [&](const S::Set& v) { return set_cmd(v.subcmd, cfg); },
          [&](const S::Completions& v) { return output_completion_script(v.shell, v.command, process); },
          [&](const S::Doc& v) {
            // When no page flag is set, the three page fields are all empty.
            return cmd::doc(cfg, out,
                            cmd::DocRequest{v.path, v.serve, v.toolchain, v.topic, v.page.page_path(),
                                            v.page.page_name(), v.page.long_name()});
          },
      },
      subcmd.value);
}

bool filters_broken_pipe(const MorvelSubcmd& subcmd) {
  // Commands are matched by their exact command path. "show profile" and "target list" are not in
  // the set, so a broken pipe still surfaces for them as usual.
  const std::string path = subcmd.command_path();
  for (std::string_view listing : {"toolchain list", "show", "show active-toolchain", "show home", "override list"})
    if (path == listing) return true;
  return false;
}

bool checks_empty_installation(const MorvelSubcmd& subcmd) {
  const auto& v = subcmd.value;
  // Only dump-testament, the self subcommands and completions skip the check; every other command
  // runs it.
  return !std::holds_alternative<MorvelSubcmd::DumpTestament>(v) && !std::holds_alternative<MorvelSubcmd::Self_>(v) &&
         !std::holds_alternative<MorvelSubcmd::Completions>(v);
}

}  // namespace morvel::cli::morvel_mode
