// The subcommands that manage morvel itself and its settings, and the one
// that writes shell completion scripts: `self`, `set` and `completions`.

#include "cli/arg_defs.hpp"
#include "cli/help_styles.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::Command;

namespace {

// Help template for `completions`. Placeholders pair up as {n} … {n:#}, and n indexes the style
// list given in define_completions: 0 is HEADER_STYLE, 1 is PLAIN_BOLD_STYLE and 2 is
// LITERAL_STYLE. Adding a fourth style index here needs a fourth entry in that list. Backslashes
// in the PowerShell lines are doubled because they sit inside ordinary C++ string literals.
constexpr std::string_view COMPLETIONS_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Enable tab completion for Bash, Fish, Zsh, or PowerShell\n"
    "  The script is output on `stdout`, allowing one to re-direct the\n"
    "  output to the file of their choosing. Where you place the file\n"
    "  will depend on which shell, and which operating system you are\n"
    "  using. Your particular configuration may also determine where\n"
    "  these scripts need to be placed.\n"
    "\n"
    "  Here are some common set ups for the three supported shells under\n"
    "  Unix and similar operating systems (such as GNU/Linux).\n"
    "\n"
    "  {1}Bash:{1:#}\n"
    "\n"
    "  Completion files are commonly stored in `/etc/bash_completion.d/` for\n"
    "  system-wide commands, but can be stored in\n"
    "  `~/.local/share/bash-completion/completions` for user-specific commands.\n"
    "  Run the command:\n"
    "\n"
    "    {2}$ mkdir -p ~/.local/share/bash-completion/completions{2:#}\n"
    "    {2}$ morvel completions bash > ~/.local/share/bash-completion/completions/morvel{2:#}\n"
    "\n"
    "  This installs the completion script. You may have to log out and\n"
    "  log back in to your shell session for the changes to take effect.\n"
    "\n"
    "  {1}Bash (macOS/Homebrew):{1:#}\n"
    "\n"
    "  Homebrew stores bash completion files within the Homebrew directory.\n"
    "  With the `bash-completion` brew formula installed, run the command:\n"
    "\n"
    "    {2}$ mkdir -p $(brew --prefix)/etc/bash_completion.d{2:#}\n"
    "    {2}$ morvel completions bash > $(brew --prefix)/etc/bash_completion.d/morvel.bash-completion{2:#}\n"
    "\n"
    "  {1}Fish:{1:#}\n"
    "\n"
    "  Fish completion files are commonly stored in\n"
    "  `$HOME/.config/fish/completions`. Run the command:\n"
    "\n"
    "    {2}$ mkdir -p ~/.config/fish/completions{2:#}\n"
    "    {2}$ morvel completions fish > ~/.config/fish/completions/morvel.fish{2:#}\n"
    "\n"
    "  This installs the completion script. You may have to log out and\n"
    "  log back in to your shell session for the changes to take effect.\n"
    "\n"
    "  {1}Xonsh:{1:#}\n"
    "\n"
    "  In Xonsh you can reuse Fish completion by installing `xontrib-fish-completer`.\n"
    "\n"
    "  {1}Zsh:{1:#}\n"
    "\n"
    "  ZSH completions are commonly stored in any directory listed in\n"
    "  your `$fpath` variable. To use these completions, you must either\n"
    "  add the generated script to one of those directories, or add your\n"
    "  own to this list.\n"
    "\n"
    "  Adding a custom directory is often the safest bet if you are\n"
    "  unsure of which directory to use. First create the directory; for\n"
    "  this example we'll create a hidden directory inside our `$HOME`\n"
    "  directory:\n"
    "\n"
    "    {2}$ mkdir ~/.zfunc{2:#}\n"
    "\n"
    "  Then add the following lines to your `.zshrc` just before\n"
    "  `compinit`:\n"
    "\n"
    "    {2}fpath+=~/.zfunc{2:#}\n"
    "\n"
    "  Now you can install the completions script using the following\n"
    "  command:\n"
    "\n"
    "    {2}$ morvel completions zsh > ~/.zfunc/_morvel{2:#}\n"
    "\n"
    "  You must then either log out and log back in, or simply run\n"
    "\n"
    "    {2}$ exec zsh{2:#}\n"
    "\n"
    "  for the new completions to take effect.\n"
    "\n"
    "  {1}Custom locations:{1:#}\n"
    "\n"
    "  Alternatively, you could save these files to the place of your\n"
    "  choosing, such as a custom directory inside your $HOME. Doing so\n"
    "  will require you to add the proper directives, such as `source`ing\n"
    "  inside your login script. Consult your shells documentation for\n"
    "  how to add such directives.\n"
    "\n"
    "  {1}PowerShell:{1:#}\n"
    "\n"
    "  The powershell completion scripts require PowerShell v5.0+ (which\n"
    "  comes with Windows 10, but can be downloaded separately for windows 7\n"
    "  or 8.1).\n"
    "\n"
    "  First, check if a profile has already been set\n"
    "\n"
    "    {2}PS C:\\> Test-Path $profile{2:#}\n"
    "\n"
    "  If the above command returns `False` run the following\n"
    "\n"
    "    {2}PS C:\\> New-Item -path $profile -type file -force{2:#}\n"
    "\n"
    "  Now open the file provided by `$profile` (if you used the\n"
    "  `New-Item` command it will be\n"
    "  `${env:USERPROFILE}\\Documents\\WindowsPowerShell\\Microsoft.PowerShell_profile.ps1`\n"
    "\n"
    "  Next, we either save the completions file into our profile, or\n"
    "  into a separate file and source it inside our profile. To save the\n"
    "  completions into our profile simply use\n"
    "\n"
    "    {2}PS C:\\> morvel completions powershell >> ${env:USERPROFILE}\\Documents\\WindowsPowerShell\\Microsoft.PowerShell_profile.ps1{2:#}\n"
    "\n"
    "  {1}Brollo:{1:#}\n"
    "\n"
    "  Morvel can also generate a completion script for `brollo`. The script output\n"
    "  by `morvel` will source the completion script distributed with your default\n"
    "  toolchain. Not all shells are currently supported. Here are examples for\n"
    "  the currently supported shells.\n"
    "\n"
    "  {1}Bash:{1:#}\n"
    "\n"
    "    {2}$ morvel completions bash brollo >> ~/.local/share/bash-completion/completions/brollo{2:#}\n"
    "\n"
    "  {1}Zsh:{1:#}\n"
    "\n"
    "    {2}$ morvel completions zsh brollo > ~/.zfunc/_brollo{2:#}";

// The ids listed in the group, the ids given to defs::flag and the ids read in extract_uninstall
// must be the same strings, or extraction looks up an argument that was never defined.
Command define_uninstall(Command cmd) {
  // The flag is stored under id "no_prompt", but users type `-y` or `--yes`, so the id and the
  // long name differ on purpose.
  return defs::with_group(std::move(cmd), "Uninstall", {"no_prompt", "no_modify_path"})
      .arg(defs::flag("no_prompt", "yes", "Disable confirmation prompt", 'y'))
      .arg(defs::flag("no_modify_path", "no-modify-path", "Do not clean up the `PATH` environment variable"));
}

// The update row has no define hook, so there are no argument values to read and the matches go
// unused.
extract::Extracted<SelfSubcmd> extract_update(engine::ArgMatches&) { return SelfSubcmd{SelfSubcmd::Update{}}; }

// Fills both booleans of the Uninstall variant from the flags that define_uninstall added.
extract::Extracted<SelfSubcmd> extract_uninstall(engine::ArgMatches& m) {
  SelfSubcmd::Uninstall u;
  u.no_prompt = TRY_TYPED(extract::flag(m, "no_prompt"));
  u.no_modify_path = TRY_TYPED(extract::flag(m, "no_modify_path"));
  return SelfSubcmd{u};
}

// Like update, upgrade-data defines no arguments, so only the variant itself is returned.
extract::Extracted<SelfSubcmd> extract_upgrade_data(engine::ArgMatches&) {
  return SelfSubcmd{SelfSubcmd::UpgradeData{}};
}

// A namespace-scope constant array, so the constexpr row below can refer to it; it lets `morvel
// self up` reach the update row.
constexpr std::string_view UPDATE_ALIASES[] = {"up"};

// Each row gives a name, an about text, aliases, a flag, a define hook (nullptr when the
// subcommand takes no arguments) and an extract function. define_self hands these rows to
// add_subcommands and extract_self hands the same rows to dispatch, so a row's define and extract
// must agree on ids.
constexpr CommandRow<SelfSubcmd> SELF_ROWS[] = {
    {"update", "Download and install updates to morvel", UPDATE_ALIASES, false, nullptr, extract_update},
    {"uninstall", "Uninstall morvel", {}, false, define_uninstall, extract_uninstall},
    {"upgrade-data", "Upgrade the internal data format", {}, false, nullptr, extract_upgrade_data},
};

// The one positional value of a `set` subcommand.
Arg setting(std::string_view id, std::string_view value_name) {
  // index(1) makes the value the first positional argument, and value_name sets what usage text
  // shows for it; every set subcommand takes just this one value.
  return Arg(std::string(id)).index(1).value_name(std::string(value_name));
}

Command define_default_host(Command cmd) {
  // The host tuple is required and has no value parser, so any string passes here, for example
  // `morvel set default-host x` stores "x".
  return defs::with_group(std::move(cmd), "DefaultHost", {"host_tuple"})
      .arg(setting("host_tuple", "HOST_TUPLE").required());
}

// The profile value is optional on the command line, but its default_value means it is present
// even when omitted. This lets extract_setting read it with extract::required.
Command define_profile(Command cmd) {
  return defs::with_group(std::move(cmd), "Profile", {"profile_name"})
      .arg(setting("profile_name", "PROFILE_NAME").value_parser(profile_value_parser())
               .default_value(set_profile_default()));
}

// Same pattern as define_profile: parsed to a mode by its value parser, with a default so
// extraction always finds a value.
Command define_auto_self_update(Command cmd) {
  return defs::with_group(std::move(cmd), "AutoSelfUpdate", {"auto_self_update_mode"})
      .arg(setting("auto_self_update_mode", "AUTO_SELF_UPDATE_MODE").value_parser(self_update_mode_value_parser())
               .default_value(set_auto_self_update_default()));
}

// Same pattern again, for the auto-install mode with its own parser and default.
Command define_auto_install(Command cmd) {
  return defs::with_group(std::move(cmd), "AutoInstall", {"auto_install_mode"})
      .arg(setting("auto_install_mode", "AUTO_INSTALL_MODE").value_parser(auto_install_mode_value_parser())
               .default_value(set_auto_install_default()));
}

// The one value of a `set` subcommand, as its variant.
template <class V, class T>
extract::Extracted<SetSubcmd> extract_setting(engine::ArgMatches& m, std::string_view id) {
  // T is the type read back for the id and must be what that argument's value parser produces, for
  // example toolchain::Profile for profile_value_parser. V is the SetSubcmd variant built from it.
  return SetSubcmd{V{TRY_TYPED(extract::required<T>(m, id))}};
}

// Each lambda binds its row's argument id, and that string must equal the id used in the matching
// define_* function.
constexpr CommandRow<SetSubcmd> SET_ROWS[] = {
    {"default-host", "The tuple used to identify toolchains when not specified", {}, false, define_default_host,
     [](engine::ArgMatches& m) { return extract_setting<SetSubcmd::DefaultHost, std::string>(m, "host_tuple"); }},
    {"profile", "The default components installed with a toolchain", {}, false, define_profile,
     [](engine::ArgMatches& m) {
       return extract_setting<SetSubcmd::Profile, toolchain::Profile>(m, "profile_name");
     }},
    {"auto-self-update", "The morvel auto self update mode", {}, false, define_auto_self_update,
     [](engine::ArgMatches& m) {
       return extract_setting<SetSubcmd::AutoSelfUpdate, settings::SelfUpdateMode>(m, "auto_self_update_mode");
     }},
    {"auto-install", "The auto toolchain install mode", {}, false, define_auto_install,
     [](engine::ArgMatches& m) {
       return extract_setting<SetSubcmd::AutoInstall, settings::AutoInstallMode>(m, "auto_install_mode");
     }},
};

}  // namespace

// Both tables are the file-local arrays, so the define side and the extract side always work from
// the same rows.
CommandTable<SelfSubcmd> SelfSubcmd::rows() { return SELF_ROWS; }
CommandTable<SetSubcmd> SetSubcmd::rows() { return SET_ROWS; }

namespace subcommands {

// The subcommand is made mandatory and a bare `morvel self` is sent to help, so extract_self
// always has a matched subcommand to dispatch on.
Command define_self(Command cmd) {
  return add_subcommands(defs::with_group(std::move(cmd), "Self_"), SelfSubcmd::rows())
      .subcommand_required()
      .arg_required_else_help();
}

extract::Extracted<MorvelSubcmd> extract_self(engine::ArgMatches& m) {
  // dispatch uses the same SELF_ROWS that defined the subcommands; its result is wrapped as the
  // Self_ variant.
  return MorvelSubcmd{MorvelSubcmd::Self_{TRY_TYPED(dispatch(SelfSubcmd::rows(), m))}};
}

// Built the same way as define_self, but over SET_ROWS.
Command define_set(Command cmd) {
  return add_subcommands(defs::with_group(std::move(cmd), "Set"), SetSubcmd::rows())
      .subcommand_required()
      .arg_required_else_help();
}

extract::Extracted<MorvelSubcmd> extract_set(engine::ArgMatches& m) {
  // Dispatches over SET_ROWS and wraps the chosen setting as the Set variant.
  return MorvelSubcmd{MorvelSubcmd::Set{TRY_TYPED(dispatch(SetSubcmd::rows(), m))}};
}

Command define_completions(Command cmd) {
  // The shell is required at position 1. The command at position 2 defaults to
  // COMPLETION_COMMAND_DEFAULT, so both `morvel completions bash` and `morvel completions bash
  // brollo` parse. The three styles are passed in placeholder order 0, 1, 2.
  return defs::with_group(std::move(cmd), "Completions", {"shell", "command"})
      .arg(Arg("shell").index(1).value_name("SHELL").required().value_parser(engine::shell_value_parser()))
      .arg(Arg("command").index(2).value_name("COMMAND").value_parser(completion_command_value_parser())
               .default_value(std::string(COMPLETION_COMMAND_DEFAULT)))
      .after_help(engine::format_styled(COMPLETIONS_AFTER_HELP, {HEADER_STYLE, PLAIN_BOLD_STYLE, LITERAL_STYLE}))
      .arg_required_else_help();
}

extract::Extracted<MorvelSubcmd> extract_completions(engine::ArgMatches& m) {
  auto shell = TRY_TYPED(extract::required<engine::Shell>(m, "shell"));
  // "command" always has a value because of its default, so extract::required succeeds even when
  // only the shell was given.
  auto command = TRY_TYPED(extract::required<CompletionCommand>(m, "command"));
  return MorvelSubcmd{MorvelSubcmd::Completions{shell, command}};
}

}  // namespace subcommands

}  // namespace morvel::cli
