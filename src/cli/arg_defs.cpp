/*
 * Builds the command-line pieces that several definitions share: a boolean flag argument, an
 * optional argument group, and two help texts that insert published addresses.
 */
#include "cli/arg_defs.hpp"

#include <fmt/format.h>

#include "errors/addresses.hpp"

namespace morvel::cli::defs {

engine::Arg flag(std::string_view id, std::string_view long_form, std::string_view help, char short_form) {
  std::string value_name(id);
  // Only ASCII lowercase letters change; "no-self-update" becomes "NO-SELF-UPDATE", keeping the
  // hyphens.
  for (char& c : value_name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  engine::Arg a = engine::Arg(std::string(id))
                      .long_name(std::string(long_form))
                      .value_name(std::move(value_name))
                      .action(engine::ArgAction::SetTrue)
                      .required(false)
                      .help(std::string(help));
  if (short_form) a = std::move(a).short_name(short_form);
  return a;
}

engine::Command with_group(engine::Command cmd, std::string_view id,
                           std::initializer_list<std::string_view> members) {
  engine::ArgGroup g = engine::ArgGroup(std::string(id)).multiple(true).required(false);
  // Members are added in the order given; an empty list leaves a group naming no arguments.
  for (std::string_view m : members) g = std::move(g).arg(std::string(m));
  return std::move(cmd).group(std::move(g));
}

std::string force_non_host_help() {
  return fmt::format("Install toolchains that require an emulator. See {}", addresses::NON_HOST_TOOLCHAINS);
}

std::string environment_variables_note() {
  return fmt::format(
      "  Some environment variables allow you to customize certain parameters\n"
      "  in toolchain installation, including:\n"
      "\n"
      "  - `MORVEL_CONCURRENT_DOWNLOADS`: the number of concurrent downloads.\n"
      "  - `MORVEL_DOWNLOAD_TIMEOUT`: the download timeout in seconds.\n"
      "\n"
      "  See <{}>\n"
      "  for more info.",
      addresses::ENVIRONMENT_VARIABLES);
}

}  // namespace morvel::cli::defs
