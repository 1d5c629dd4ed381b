/*
 * Renders DistResolveError for users and for debug output. For missing components,
 * `components_missing_msg` writes one line naming the quoted components, then chooses help text by
 * the channel prefix of the toolchain name. `debug` rebuilds the same data as a `dbg` tree, with
 * the reverse renames shown as a map nested in a "Manifest" record.
 */
#include "errors/dist_resolve_error.hpp"

#include <fmt/format.h>

#include "errors/addresses.hpp"
#include "errors/debug_text.hpp"

namespace morvel {

std::string components_missing_msg(const std::vector<ComponentRef>& components,
                                   const ReverseRenames& reverse_renames, std::string_view toolchain) {
  std::string out;
  // One component gets a singular sentence; more than one are joined by ", " after a colon. Both
  // lines end in a newline, so the help text below starts on a fresh line.
  if (components.size() == 1) {
    out = fmt::format("component {} is unavailable for download for channel '{}'\n",
                      quoted_description(components.front(), reverse_renames), toolchain);
  } else {
    std::string shown;
    for (const auto& c : components) {
      if (!shown.empty()) shown += ", ";
      shown += quoted_description(c, reverse_renames);
    }
    out = fmt::format("some components are unavailable for download for channel '{}': {}\n", toolchain, shown);
  }

  // Only the prefix is tested: "nightly-x" gets the nightly help, "beta" or "stable" names get the
  // removal help, and any other name gets the first line alone, with its trailing newline.
  if (toolchain.starts_with("nightly")) {
    out += fmt::format(
        "note: sometimes not all components are available in any given nightly\n"
        "help: if you don't need these components, you could try a minimal installation with:\n"
        "help:     morvel toolchain add {} --profile minimal\n"
        "help: if you require these components, please install and use the latest successfully built version,\n"
        "help: which you can find at <{}>\n"
        "help: after determining the correct date, install it with a command such as:\n"
        "help:     morvel toolchain install nightly-2018-12-27\n"
        "help: then you can use the toolchain with commands such as:\n"
        "help:     brollo +nightly-2018-12-27 build",
        toolchain, addresses::COMPONENTS_HISTORY);
  } else if (toolchain.starts_with("beta") || toolchain.starts_with("stable")) {
    // The positional arguments let {0}, the toolchain name, appear in both commands while {1} is
    // used once.
    out += fmt::format(
        "One or many components listed above might have been permanently removed from newer versions\n"
        "of the official Zarn distribution due to deprecation.\n"
        "\n"
        "You can find the list of removed components at\n"
        "<{1}>.\n"
        "\n"
        "If you are updating an existing toolchain, after determining the deprecated component(s)\n"
        "and/or target(s) in question, please remove them with:\n"
        "\n"
        "    morvel component remove --toolchain {0} <COMPONENT>...\n"
        "    morvel target remove --toolchain {0} <TARGET>...\n"
        "\n"
        "After that, you should be able to continue with the update as usual.",
        toolchain, addresses::PREVIOUS_COMPONENTS);
  }
  return out;
}

std::string DistResolveError::message() const {
  if (auto* e = as<dist_resolve_error::ToolchainComponentsMissing>())
    return components_missing_msg(e->components, e->reverse_renames, e->toolchain);
  if (auto* e = as<dist_resolve_error::MissingReleaseForToolchain>()) return fmt::format("no release found for '{}'", e->toolchain);
  // Neither of the two alternatives above matched, so `std::get` reads the kind as
  // InvalidOfficialName.
  return fmt::format("invalid toolchain name: '{}'", std::get<dist_resolve_error::InvalidOfficialName>(kind).name);
}

std::string DistResolveError::debug() const {
  if (auto* e = as<dist_resolve_error::ToolchainComponentsMissing>()) {
    std::vector<std::pair<dbg::Value, dbg::Value>> renames;
    // The map runs from the new package name to the old one, so each debug entry shows the new
    // name as key and the old name as value.
    for (const auto& [to, from] : e->reverse_renames) renames.emplace_back(dbg::str(to), dbg::str(from));
    auto component = [](const ComponentRef& c) {
      return dbg::record("Component", {{"pkg", dbg::str(c.pkg)}, {"target", dbg::option_str(c.target)}});
    };
    return dbg::tuple("ToolchainComponentsMissing",
                      {dbg::list_of(e->components, component),
                       dbg::record("Manifest", {{"reverse_renames", dbg::map(std::move(renames))}}),
                       dbg::str(e->toolchain)})
        .render();
  }
  if (auto* e = as<dist_resolve_error::MissingReleaseForToolchain>())
    return dbg::tuple("MissingReleaseForToolchain", {dbg::str(e->toolchain)}).render();
  return dbg::tuple("InvalidOfficialName", {dbg::str(std::get<dist_resolve_error::InvalidOfficialName>(kind).name)}).render();
}

}  // namespace morvel
