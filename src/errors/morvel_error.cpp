/*
 * Produces the user-facing messages and debug texts of MorvelError. message and debug_value each
 * visit the kind variant with one lambda per alternative, and helpers in the anonymous namespace
 * build the multi-line texts for component lists, install hints and suggestions. debug_value
 * assembles a dbg::Value tree that debug renders. source_messages supplies the cause lines that
 * Error::from adds below the error's own frame, and it is kept in step with message so that no
 * text appears twice. short_name and quoted_description show components under their old package
 * names through the reverse renames.
 */
#include "errors/morvel_error.hpp"

#include <fmt/format.h>

#include "errors/addresses.hpp"
#include "errors/component_text.hpp"
#include "errors/debug_text.hpp"
#include "errors/text.hpp"

namespace morvel {
namespace {

using text::display;

// Merges the lambdas into one callable, so std::visit picks each alternative's lambda by overload.
// An alternative that no lambda accepts fails to compile, so a new variant needs a lambda in both
// message and debug_value.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// A toolchain description's display form starts with its channel.
bool is_nightly_desc(std::string_view desc) {
  // Example: "nightly" and "nightly-x" match; "nightlyx" and "stable" do not.
  return desc == "nightly" || desc.starts_with("nightly-");
}

// The second line of ToolchainNotInstalled: how to install the toolchain.
// The active toolchain is installed by the bare command; a custom toolchain
// cannot be installed at all.
std::string install_hint(const morvel_error::ToolchainNotInstalled& e) {
  // A custom toolchain gets no hint, so the message is only its first line.
  if (e.is_custom) return "";
  // Example: a toolchain named "beta" that is not active gets `morvel toolchain install beta`; the
  // active toolchain gets the bare command.
  return fmt::format("\nhelp: run `morvel toolchain install{}` to install it",
                     e.is_active ? std::string() : " " + e.name);
}

std::string suggestion_suffix(const std::optional<std::string>& suggestion) {
  // Example: suggestion "foo" gives "; did you mean 'foo'?"; with no suggestion the sentence ends
  // unchanged.
  return suggestion ? fmt::format("; did you mean '{}'?", *suggestion) : std::string();
}

// Whether several components can be listed by name alone: either none has a
// target, or every one that has a target has the first component's.
bool share_one_target(const std::vector<ComponentRef>& cs) {
  // Needs a non-empty list and is called only for two or more components. Only the later
  // components that have a target are checked: targets [x, none] pass, while [none, x] and [x, y]
  // fail.
  const auto& first = cs.front().target;
  for (std::size_t i = 1; i < cs.size(); ++i) {
    const auto& t = cs[i].target;
    if (t && (!first || *t != *first)) return false;
  }
  return true;
}

// Builds the message for requested components that the channel does not offer for download.
std::string component_unavailable_msg(const morvel_error::RequestedComponentsUnavailable& e) {
  // An empty list yields a fixed text in place of a message; nothing is thrown.
  if (e.components.empty())
    return "`component_unavailable_msg` should not be called with an empty collection of unavailable components";
  std::string out;
  if (e.components.size() == 1) {
    // One component gets its full description, target included; the line ends with a newline so a
    // note can follow.
    out = fmt::format("component {} is unavailable for download for channel '{}'\n",
                      quoted_description(e.components.front(), e.reverse_renames), e.toolchain);
  } else {
    // With a shared target the names alone are listed, e.g. 'a', 'b'; otherwise each entry carries
    // its own target.
    bool same_target = share_one_target(e.components);
    std::string shown;
    for (const auto& c : e.components) {
      if (!shown.empty()) shown += ", ";
      shown += same_target ? fmt::format("'{}'", short_name(c, e.reverse_renames))
                           : quoted_description(c, e.reverse_renames);
    }
    out = fmt::format("some components are unavailable for download for channel '{}': {}\n",
                      e.toolchain, shown);
  }
  // The note is added for any toolchain name starting with "nightly". It is the last text and has
  // no trailing newline.
  if (e.toolchain.starts_with("nightly"))
    out += "note: sometimes not all components are available in any given nightly";
  return out;
}

std::string unknown_components_msg(const morvel_error::UnknownComponents& e) {
  // An empty list returns a fixed text, as component_unavailable_msg does.
  if (e.components.empty()) return "`unknown_components_msg` should not be called with an empty collection";
  std::string out;
  if (e.components.size() == 1) {
    const auto& c = e.components.front();
    // A single component is shown by its description, not its name, and its suggestion goes on a
    // separate help line.
    out = fmt::format("toolchain '{}' does not contain component {}", e.desc, c.description);
    if (c.suggestion) out += fmt::format("\nhelp: did you mean '{}'?", *c.suggestion);
    // The note is chosen by the substring "zarn-std" in the description, so any description
    // containing it gets the note.
    if (c.description.find("zarn-std") != std::string::npos) {
      out += fmt::format("\nnote: not all platforms have the standard library pre-compiled: {}",
                         addresses::PLATFORM_SUPPORT);
      // The build-std advice goes only to nightly toolchains, checked on desc by is_nightly_desc.
      if (is_nightly_desc(e.desc)) out += "\nhelp: consider using `brollo build -Z build-std` instead";
    }
    return out;
  }
  // Several components are listed by name, one per line, each with its help indented beneath it;
  // every line, the last included, ends in a newline.
  out = fmt::format("toolchain '{}' does not contain these components:\n", e.desc);
  for (const auto& c : e.components) {
    out += fmt::format("  - '{}'\n", c.name);
    if (c.suggestion) out += fmt::format("    help: did you mean '{}'?\n", *c.suggestion);
  }
  return out;
}

// Debug texts of the variants: field names as the variants declare them.
dbg::Value named_path(const char* variant, const std::string& name, const morvel_error::Path& path) {
  return dbg::record(variant, {{"name", dbg::str(name)}, {"path", dbg::path(path)}});
}
dbg::Value one(const char* variant, dbg::Value v) { return dbg::tuple(variant, {std::move(v)}); }

dbg::Value component_value(const ComponentRef& c) {
  // A component shows its package name as stored, not the renamed one that the messages use.
  return dbg::record("Component", {{"pkg", dbg::str(c.pkg)}, {"target", dbg::option_str(c.target)}});
}

// Builds the debug value of the active alternative: a unit for variants without fields, a
// one-field tuple for single-value variants, and otherwise a record with named fields.
dbg::Value debug_value(const MorvelError::Kind& kind) {
  using namespace morvel_error;
  return std::visit(
      overloaded{
          [](const BrokenPartialFile&) { return dbg::unit("BrokenPartialFile"); },
          [](const IncompletePartialFile&) { return dbg::unit("IncompletePartialFile"); },
          [](const ComponentDownloadFailed& e) { return one("ComponentDownloadFailed", dbg::str(e.component)); },
          [](const ComponentMissingDir& e) { return named_path("ComponentMissingDir", e.name, e.path); },
          [](const ComponentMissingFile& e) { return named_path("ComponentMissingFile", e.name, e.path); },
          [](const CreatingDirectory& e) { return named_path("CreatingDirectory", e.name, e.path); },
          [](const InvalidToolchainName& e) { return one("InvalidToolchainName", dbg::str(e.name)); },
          [](const LinkingFile& e) {
            return dbg::record("LinkingFile", {{"src", dbg::path(e.src)}, {"dest", dbg::path(e.dest)}});
          },
          [](const LocatingWorkingDir&) { return dbg::unit("LocatingWorkingDir"); },
          [](const ChecksumFailed& e) {
            return dbg::record("ChecksumFailed", {{"url", dbg::str(e.url)},
                                                  {"expected", dbg::str(e.expected)},
                                                  {"calculated", dbg::str(e.calculated)}});
          },
          [](const ComponentConflict& e) { return named_path("ComponentConflict", e.name, e.path); },
          [](const ComponentsUnsupported& e) { return one("ComponentsUnsupported", dbg::str(e.toolchain)); },
          [](const ComponentsUnsupportedV1& e) { return one("ComponentsUnsupportedV1", dbg::str(e.toolchain)); },
          [](const CorruptComponent& e) { return one("CorruptComponent", dbg::str(e.component)); },
          [](const DownloadingFile& e) {
            return dbg::record("DownloadingFile", {{"url", dbg::str(e.url)}, {"path", dbg::path(e.path)}});
          },
          [](const DownloadNotExists& e) {
            return dbg::record("DownloadNotExists", {{"url", dbg::str(e.url)}, {"path", dbg::path(e.path)}});
          },
          [](const MissingManifest& e) { return one("MissingManifest", dbg::str(e.desc)); },
          [](const MissingPackageForComponent& e) {
            return one("MissingPackageForComponent", dbg::str(e.component));
          },
          [](const ReadingDirectory& e) { return named_path("ReadingDirectory", e.name, e.path); },
          [](const ReadingFile& e) { return named_path("ReadingFile", e.name, e.path); },
          [](const ParsingFile& e) { return named_path("ParsingFile", e.name, e.path); },
          [](const RemovingDirectory& e) { return named_path("RemovingDirectory", e.name, e.path); },
          [](const RemovingFile& e) { return named_path("RemovingFile", e.name, e.path); },
          [](const RenamingFile& e) {
            // The nested IoError's debug text goes in raw, not quoted, so it appears as its own
            // record.
            return dbg::record("RenamingFile", {{"name", dbg::str(e.name)},
                                                {"src", dbg::path(e.src)},
                                                {"dest", dbg::path(e.dest)},
                                                {"source", dbg::raw(e.source.debug())}});
          },
          [](const RequestedComponentsUnavailable& e) {
            // The rename table is copied into string pairs and placed under a Manifest record, so
            // the debug text shows a manifest holding only its reverse renames.
            std::vector<std::pair<dbg::Value, dbg::Value>> renames;
            for (const auto& [to, from] : e.reverse_renames) renames.emplace_back(dbg::str(to), dbg::str(from));
            return dbg::record(
                "RequestedComponentsUnavailable",
                {{"components", dbg::list_of(e.components, component_value)},
                 {"manifest", dbg::record("Manifest", {{"reverse_renames", dbg::map(std::move(renames))}})},
                 {"toolchain", dbg::str(e.toolchain)}});
          },
          [](const RunningCommand& e) { return dbg::record("RunningCommand", {{"name", dbg::str(e.name)}}); },
          [](const ToolchainIncompatible& e) {
            return dbg::record("ToolchainIncompatible", {{"toolchain", dbg::str(e.toolchain)},
                                                         {"target_tuple", dbg::str(e.target_tuple)}});
          },
          [](const ToolchainNotInstallable& e) { return one("ToolchainNotInstallable", dbg::str(e.toolchain)); },
          [](const ToolchainNotInstalled& e) {
            return dbg::record("ToolchainNotInstalled",
                               {{"name", dbg::str(e.name)}, {"is_active", dbg::boolean(e.is_active)}});
          },
          [](const PathToolchainNotInstalled& e) { return one("PathToolchainNotInstalled", dbg::path(e.path)); },
          [](const ToolchainNotSelected& e) { return one("ToolchainNotSelected", dbg::str(e.program)); },
          [](const UnknownComponents& e) {
            // Each unknown component shows its name, its description and an optional suggestion.
            auto info = [](const UnknownComponentInfo& c) {
              return dbg::record("UnknownComponentInfo", {{"name", dbg::str(c.name)},
                                                          {"description", dbg::str(c.description)},
                                                          {"suggestion", dbg::option_str(c.suggestion)}});
            };
            return dbg::record("UnknownComponents",
                               {{"desc", dbg::str(e.desc)}, {"components", dbg::list_of(e.components, info)}});
          },
          [](const UnavailableTarget& e) {
            // The target is shown under the key "platform".
            return dbg::record("UnavailableTarget", {{"desc", dbg::str(e.desc)}, {"platform", dbg::str(e.target)}});
          },
          [](const UnknownTarget& e) {
            return dbg::record("UnknownTarget", {{"desc", dbg::str(e.desc)},
                                                 {"target", dbg::str(e.target)},
                                                 {"suggestion", dbg::option_str(e.suggestion)}});
          },
          [](const TargetNotInstalled& e) {
            return dbg::record("TargetNotInstalled", {{"desc", dbg::str(e.desc)},
                                                      {"target", dbg::str(e.target)},
                                                      {"suggestion", dbg::option_str(e.suggestion)}});
          },
          [](const BrokenProxy&) { return dbg::unit("BrokenProxy"); },
          [](const UnknownMetadataVersion& e) { return one("UnknownMetadataVersion", dbg::str(e.version)); },
          [](const UnsupportedVersion& e) { return one("UnsupportedVersion", dbg::str(e.version)); },
          [](const WritingFile& e) { return named_path("WritingFile", e.name, e.path); },
          [](const IOError& e) { return one("IOError", dbg::raw(e.error.debug())); },
          [](const ChangeNotUndone& e) { return one("ChangeNotUndone", dbg::raw(e.cause.debug())); },
      },
      kind);
}

}  // namespace

std::string short_name(const ComponentRef& c, const ReverseRenames& reverse_renames) {
  // Example: with reverse renames mapping "p-new" to "p-old", a component whose pkg is "p-new"
  // shows as "p-old"; a pkg not in the table shows unchanged.
  auto it = reverse_renames.find(c.pkg);
  return it != reverse_renames.end() ? it->second : c.pkg;
}

std::string quoted_description(const ComponentRef& c, const ReverseRenames& reverse_renames) {
  // Example: pkg "p" with target "t" gives "'p' for target 't'"; without a target, only "'p'".
  if (c.target) return fmt::format("'{}' for target '{}'", short_name(c, reverse_renames), *c.target);
  return fmt::format("'{}'", short_name(c, reverse_renames));
}

// Each lambda returns the complete text for its alternative. The lambdas that return string
// literals declare std::string, so every branch of the visit has the same result type.
std::string MorvelError::message() const {
  using namespace morvel_error;
  return std::visit(
      overloaded{
          [](const BrokenPartialFile&) -> std::string {
            return "partially downloaded file may have been damaged and was removed, please try again";
          },
          [](const IncompletePartialFile&) -> std::string {
            return "partially downloaded file was kept for resumption, please try again";
          },
          [](const ComponentDownloadFailed& e) { return fmt::format("component download failed for {}", e.component); },
          [](const ComponentMissingDir& e) {
            return fmt::format("failure removing component '{}', directory does not exist: '{}'", e.name,
                               display(e.path));
          },
          [](const ComponentMissingFile& e) {
            return fmt::format("failure removing component '{}', directory does not exist: '{}'", e.name,
                               display(e.path));
          },
          [](const CreatingDirectory& e) {
            // name fills in the kind of directory; for example, name "cache" gives "could not
            // create cache directory".
            return fmt::format("could not create {} directory: '{}'", e.name, display(e.path));
          },
          [](const InvalidToolchainName& e) { return fmt::format("invalid toolchain name: '{}'", e.name); },
          [](const LinkingFile& e) {
            return fmt::format("could not create link from '{}' to '{}'", display(e.src), display(e.dest));
          },
          [](const LocatingWorkingDir&) -> std::string {
            return "Unable to proceed. Could not locate working directory.";
          },
          [](const ChecksumFailed& e) {
            return fmt::format("checksum failed for '{}', expected: '{}', calculated: '{}'", e.url, e.expected,
                               e.calculated);
          },
          [](const ComponentConflict& e) {
            return fmt::format("failed to install component: '{}', detected conflict: '{}'", e.name,
                               display(e.path));
          },
          [](const ComponentsUnsupported& e) {
            return fmt::format("toolchain '{}' does not support components", e.toolchain);
          },
          [](const ComponentsUnsupportedV1& e) {
            return fmt::format("toolchain '{}' does not support components (v1 manifest)", e.toolchain);
          },
          [](const CorruptComponent& e) {
            return fmt::format("component manifest for '{}' is corrupt", e.component);
          },
          [](const DownloadingFile& e) {
            // DownloadingFile and DownloadNotExists give the same text; only their debug names
            // tell them apart.
            return fmt::format("could not download file from '{}' to '{}'", e.url, display(e.path));
          },
          [](const DownloadNotExists& e) {
            return fmt::format("could not download file from '{}' to '{}'", e.url, display(e.path));
          },
          [](const MissingManifest& e) {
            // The help lines are part of the message itself, not separate causes.
            return fmt::format(
                "missing manifest in toolchain '{}'\n"
                "help: this may happen if the toolchain installation was interrupted\n"
                "help: try reinstalling or updating the toolchain",
                e.desc);
          },
          [](const MissingPackageForComponent& e) {
            return fmt::format("server sent a broken manifest: missing package for component {}", e.component);
          },
          [](const ReadingDirectory& e) {
            return fmt::format("could not read {} directory: '{}'", e.name, display(e.path));
          },
          [](const ReadingFile& e) { return fmt::format("could not read {} file: '{}'", e.name, display(e.path)); },
          [](const ParsingFile& e) { return fmt::format("could not parse {} file: '{}'", e.name, display(e.path)); },
          [](const RemovingDirectory& e) {
            return fmt::format("could not remove '{}' directory: '{}'", e.name, display(e.path));
          },
          [](const RemovingFile& e) {
            return fmt::format("could not remove '{}' file: '{}'", e.name, display(e.path));
          },
          [](const RenamingFile& e) {
            // The I/O error's message is part of this text, so source_messages adds no cause for
            // it.
            return fmt::format("could not rename '{}' file from '{}' to '{}': {}", e.name, display(e.src),
                               display(e.dest), e.source.message());
          },
          [](const RequestedComponentsUnavailable& e) { return component_unavailable_msg(e); },
          [](const RunningCommand& e) { return fmt::format("command failed: '{}'", text::lossy_utf8(e.name)); },
          [](const ToolchainIncompatible& e) {
            // The target tuple is put into the `morvel target add` advice.
            return fmt::format(
                "toolchain '{}' may not be able to run on this system\n"
                "note: to build software for that platform, try `morvel target add {}` instead\n"
                "note: add the `--force-non-host` flag to install the toolchain anyway",
                e.toolchain, e.target_tuple);
          },
          [](const ToolchainNotInstallable& e) {
            return fmt::format("toolchain '{}' is not installable", e.toolchain);
          },
          [](const ToolchainNotInstalled& e) {
            // Example: a non-active, non-custom "beta" gives "toolchain 'beta' is not installed"
            // followed by a help line; a custom one gets only the first line.
            return fmt::format("toolchain '{}' is not installed{}", e.name, install_hint(e));
          },
          [](const PathToolchainNotInstalled& e) { return fmt::format("path '{}' not found", display(e.path)); },
          [](const ToolchainNotSelected& e) {
            // The help text is passed as an argument and placed after the first line.
            return fmt::format(
                "morvel could not choose a version of {} to run, because one wasn't specified explicitly, and no "
                "default is configured.\n{}",
                e.program,
                "help: run 'morvel default stable' to download the latest stable release of Zarn and set it as "
                "your default toolchain.");
          },
          [](const UnknownComponents& e) { return unknown_components_msg(e); },
          [](const UnavailableTarget& e) {
            return fmt::format(
                "toolchain '{}' has no prebuilt artifacts available for target '{}'\n"
                "note: this may happen to a low-tier target as per {}\n"
                "note: you can find instructions on that page to build the target support from source",
                e.desc, e.target, addresses::PLATFORM_SUPPORT);
          },
          [](const UnknownTarget& e) {
            // suggestion_suffix ends the first line, before the notes.
            return fmt::format(
                "toolchain '{}' does not support target '{}'{}\n"
                "note: you can see a list of supported targets with `zezid --print=target-list`\n"
                "note: if you are adding support for a new target to zarnc itself, see {}",
                e.desc, e.target, suggestion_suffix(e.suggestion), addresses::NEW_TARGET_GUIDE);
          },
          [](const TargetNotInstalled& e) {
            // This text ends with a newline, unlike most others.
            return fmt::format("toolchain '{}' does not have target '{}' installed{}\n", e.desc, e.target,
                               suggestion_suffix(e.suggestion));
          },
          [](const BrokenProxy&) {
            return fmt::format(
                "morvel executable proxies don't seem to work\n"
                "help: this might be a bug in morvel, please open a new issue here:\n"
                "help: {}",
                addresses::NEW_ISSUE);
          },
          [](const UnknownMetadataVersion& e) { return fmt::format("unknown metadata version: '{}'", e.version); },
          [](const UnsupportedVersion& e) {
            return fmt::format("manifest version '{}' is not supported", e.version);
          },
          [](const WritingFile& e) { return fmt::format("could not write {} file: '{}'", e.name, display(e.path)); },
          [](const IOError&) -> std::string { return "I/O Error"; },
          [](const ChangeNotUndone& e) {
            // With an empty toolchain only the cause's first message is used, and source_messages
            // returns the rest of the cause's chain so it still appears below. With a toolchain
            // the whole chain is joined by ": " on the first line, and source_messages returns
            // nothing.
            if (e.toolchain.empty()) return e.cause.message();
            // The causes go into the message: the way out must be the last line.
            return fmt::format("{}\nhelp: run `morvel toolchain uninstall {}` to remove the damaged toolchain, "
                               "then install it again",
                               e.cause.to_alternate_string(), e.toolchain);
          },
      },
      kind);
}

// Renders the tree built by debug_value.
std::string MorvelError::debug() const { return debug_value(kind).render(); }

// Error::from appends each returned string as a source frame below this error's own frame.
// IOError's message is only "I/O Error", so the OS message follows as its cause.
std::vector<std::string> MorvelError::source_messages() const {
  // A rename failure names its I/O error in its own message; shown again as
  // the cause it would read "...(os error 2): No such file ...(os error 2)".
  if (const auto* io = as<morvel_error::IOError>()) return {io->error.message()};
  if (const auto* undone = as<morvel_error::ChangeNotUndone>()) {
    // The message already holds the whole cause chain here, so no source frames are added.
    if (!undone->toolchain.empty()) return {};
    auto chain = undone->cause.chain();
    // The cause's first message is already this error's own message, so only its deeper messages
    // become sources; for example, chain [a, b, c] gives sources [b, c].
    chain.erase(chain.begin());
    return chain;
  }
  return {};
}

}  // namespace morvel
