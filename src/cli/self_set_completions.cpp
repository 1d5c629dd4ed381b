// The subcommands that manage morvel itself and its settings, and the one
// that writes shell completion scripts: `self`, `set` and `completions`.

#include "cli/help_styles.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::ArgAction;
using engine::ArgGroup;
using engine::Command;

namespace {

Command with_group(Command c, std::string id, std::vector<std::string> members = {}) {
  ArgGroup g = ArgGroup(std::move(id)).multiple(true);
  for (auto& m : members) g = std::move(g).arg(std::move(m));
  return std::move(c).group(std::move(g));
}

Arg flag(std::string id, char short_form, std::string long_form, std::string value_name, std::string help) {
  Arg a = Arg(std::move(id)).long_name(std::move(long_form)).value_name(std::move(value_name))
              .action(ArgAction::SetTrue).required(false).help(std::move(help));
  if (short_form) a = std::move(a).short_name(short_form);
  return a;
}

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

}  // namespace

Command define_self_command() {
  return Command("self").about("Modify the morvel installation").define([](Command self) {
    self = with_group(std::move(self), "Self_");
    self = std::move(self).subcommand(
        Command("update").about("Download and install updates to morvel").alias("up"));
    Command uninstall = with_group(Command("uninstall"), "Uninstall", {"no_prompt", "no_modify_path"})
                            .arg(flag("no_prompt", 'y', "yes", "NO_PROMPT", "Disable confirmation prompt"))
                            .arg(flag("no_modify_path", 0, "no-modify-path", "NO_MODIFY_PATH",
                                      "Do not clean up the `PATH` environment variable"))
                            .about("Uninstall morvel");
    self = std::move(self).subcommand(std::move(uninstall));
    self = std::move(self).subcommand(Command("upgrade-data").about("Upgrade the internal data format"));
    return std::move(self).subcommand_required().arg_required_else_help();
  });
}

Command define_set_command() {
  return Command("set").about("Alter morvel settings").define([](Command set) {
    set = with_group(std::move(set), "Set");
    set = std::move(set).subcommand(
        with_group(Command("default-host"), "DefaultHost", {"host_tuple"})
            .arg(Arg("host_tuple").value_name("HOST_TUPLE").required())
            .about("The tuple used to identify toolchains when not specified"));
    set = std::move(set).subcommand(
        with_group(Command("profile"), "Profile", {"profile_name"})
            .arg(Arg("profile_name").value_name("PROFILE_NAME").value_parser(profile_value_parser())
                     .default_value(set_profile_default()))
            .about("The default components installed with a toolchain"));
    set = std::move(set).subcommand(
        with_group(Command("auto-self-update"), "AutoSelfUpdate", {"auto_self_update_mode"})
            .arg(Arg("auto_self_update_mode").value_name("AUTO_SELF_UPDATE_MODE")
                     .value_parser(self_update_mode_value_parser()).default_value(set_auto_self_update_default()))
            .about("The morvel auto self update mode"));
    set = std::move(set).subcommand(
        with_group(Command("auto-install"), "AutoInstall", {"auto_install_mode"})
            .arg(Arg("auto_install_mode").value_name("AUTO_INSTALL_MODE")
                     .value_parser(auto_install_mode_value_parser()).default_value(set_auto_install_default()))
            .about("The auto toolchain install mode"));
    return std::move(set).subcommand_required().arg_required_else_help();
  });
}

Command define_completions_command() {
  return Command("completions").about("Generate tab-completion scripts for your shell").define([](Command c) {
    return with_group(std::move(c), "Completions", {"shell", "command"})
        .arg(Arg("shell").value_name("SHELL").required().value_parser(engine::shell_value_parser()))
        .arg(Arg("command").value_name("COMMAND").value_parser(completion_command_value_parser())
                 .default_value(std::string(COMPLETION_COMMAND_DEFAULT)))
        .after_help(engine::format_styled(COMPLETIONS_AFTER_HELP, {HEADER_STYLE, PLAIN_BOLD_STYLE, LITERAL_STYLE}))
        .arg_required_else_help();
  });
}

extract::Extracted<SelfSubcmd> SelfSubcmd::from_matches(engine::ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return std::unexpected(extract::missing_subcommand());
  auto& [name, sm] = *sub;
  if (name == "update") return SelfSubcmd{Update{}};
  if (name == "upgrade-data") return SelfSubcmd{UpgradeData{}};
  if (name == "uninstall") {
    Uninstall u;
    u.no_prompt = TRY_TYPED(extract::flag(sm, "no_prompt"));
    u.no_modify_path = TRY_TYPED(extract::flag(sm, "no_modify_path"));
    return SelfSubcmd{u};
  }
  return std::unexpected(extract::invalid_subcommand(name));
}

namespace {
template <class V, class T>
extract::Extracted<SetSubcmd> set_variant(extract::Extracted<T> field) {
  if (!field) return std::unexpected(std::move(field).error());
  return SetSubcmd{V{std::move(*field)}};
}
}  // namespace

extract::Extracted<SetSubcmd> SetSubcmd::from_matches(engine::ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return std::unexpected(extract::missing_subcommand());
  auto& [name, sm] = *sub;
  if (name == "default-host") return set_variant<DefaultHost>(extract::required<std::string>(sm, "host_tuple"));
  if (name == "profile") return set_variant<Profile>(extract::required<toolchain::Profile>(sm, "profile_name"));
  if (name == "auto-self-update")
    return set_variant<AutoSelfUpdate>(extract::required<settings::SelfUpdateMode>(sm, "auto_self_update_mode"));
  if (name == "auto-install")
    return set_variant<AutoInstall>(extract::required<settings::AutoInstallMode>(sm, "auto_install_mode"));
  return std::unexpected(extract::invalid_subcommand(name));
}

extract::Extracted<MorvelSubcmd::Completions> completions_from_matches(engine::ArgMatches& m) {
  auto shell = TRY_TYPED(extract::required<engine::Shell>(m, "shell"));
  auto command = TRY_TYPED(extract::required<CompletionCommand>(m, "command"));
  return MorvelSubcmd::Completions{shell, command};
}

}  // namespace morvel::cli
