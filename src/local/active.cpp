/*
 * Decides which toolchain is active and records why. find_override tries a command-line override,
 * then the environment override, then a walk from the current directory to the root in which each
 * folder's settings entry is checked before its toolchain files; active_toolchain falls back to
 * default_toolchain when none applies. Names found during the walk are completed with the host
 * from the settings view the walk holds, the others with cfg.default_host_tuple.
 * Toolchain::from_active_source turns a missing toolchain into an error naming the source that
 * chose it.
 */
#include "local/active.hpp"

#include "errors/constructors.hpp"
#include "errors/text.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "utils/utils.hpp"

namespace morvel::local {

namespace fs = std::filesystem;
using toolchain::ResolvableToolchainName;
using toolchain::ToolchainName;

namespace {

constexpr std::string_view ACTIVE_TARGET = "morvel::config";

// The host that names found in the settings or a toolchain file are
// completed with: the stored default host, else the detected one.
toolchain::TargetTuple host_from_settings(const Process& process, const settings::Settings& s) {
  // Reads the settings view the walk already holds instead of asking cfg, and returns a plain
  // value, so it cannot fail.
  if (s.default_host_tuple) return toolchain::TargetTuple(*s.default_host_tuple);
  return toolchain::TargetTuple::host_or_fallback(process);
}

// The canonical form for messages; the path as formed when that fails.
std::string canonical_or_joined(const fs::path& p) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be resolved, such as a file removed
  // meanwhile, is shown as joined.
  fs::path c = fs::canonical(p, ec);
  return text::display(ec ? p : c);
}

template <class T>
Result<T> name_result(toolchain::NameResult<T> r) {
  return TRY(std::move(r));
}

bool names_target_part(const toolchain::PartialToolchainDesc& d) {
  return d.target.arch || d.target.os || d.target.env;
}

}  // namespace

Result<std::optional<FoundOverride>> find_override(config::Cfg& cfg) {
  // A command-line override wins over everything and is resolved against cfg's default host, whose
  // lookup can fail.
  if (cfg.toolchain_override) {
    auto host = TRY(cfg.default_host_tuple());
    auto name = TRY(cfg.toolchain_override->resolve(host));
    return FoundOverride{OverrideConfig::from_name(std::move(name)), ActiveSource::command_line()};
  }
  if (cfg.env_override) return FoundOverride{OverrideConfig::from_local_name(*cfg.env_override), ActiveSource::environment()};
  auto walked = cfg.settings_file.with(
      [&](const settings::Settings& s) { return find_override_from_dir_walk(cfg, cfg.current_dir, s); });
  // The outer result carries a failure to reach the settings; its value, the walk's own result, is
  // returned as it stands.
  return TRY(std::move(walked));
}

Result<std::optional<FoundOverride>> find_override_from_dir_walk(config::Cfg& cfg, const fs::path& start,
                                                                const settings::Settings& settings) {
  fs::path dir = start;
  // A trailing separator would make the folder its own parent.
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  // Each pass checks one folder, then moves to its parent. Example: starting at "/x" checks "/x",
  // then "/" and stops; starting at the relative "a" checks "a", then the empty path, where no
  // file is read, and stops.
  for (;;) {
    // Without overrides no folder can have one, and resolving each folder's
    // canonical form would cost a look at every component of its path.
    auto entry = settings.overrides.empty() ? settings.overrides.end()
                                            : settings.overrides.find(utils::canonical_path_string(dir));
    // An overrides entry is keyed by the folder's canonical path and beats any toolchain file in
    // the same folder.
    if (entry != settings.overrides.end()) {
      // A stored name that no longer parses or resolves ends the lookup with an error rather than
      // being skipped.
      auto parsed = TRY(name_result(ResolvableToolchainName::parse(entry->second)));
      auto name = TRY(parsed.resolve(host_from_settings(cfg.process(), settings)));
      return FoundOverride{OverrideConfig::from_name(std::move(name)), ActiveSource::directory_override(dir)};
    }
    auto found = TRY(toolchain_file_override(cfg, dir, settings));
    if (found) return found;
    if (!dir.has_relative_path()) return std::nullopt;  // a root, or nothing left
    dir = dir.parent_path();
  }
}

Result<std::optional<FoundOverride>> toolchain_file_override(config::Cfg& cfg, const fs::path& dir,
                                                            const settings::Settings& settings) {
  const fs::path legacy = dir / TOOLCHAIN_FILE_LEGACY;
  const fs::path toml = dir / TOOLCHAIN_FILE_TOML;
  // The walk reads what it can: any failure to read counts as no file. The
  // files are opened by their paths, one call each for every folder of the
  // walk; in a folder deeper than the system's path limit they are opened
  // relative to a handle of the folder instead.
  // An empty path names no folder (a handle to it cannot be opened either).
  if (dir.empty()) return std::nullopt;
  // Both files are read before one is chosen, so that having both can be warned about.
  std::optional<std::string> legacy_text, toml_text;
  if (platform::fits_path_limit(toml) && platform::fits_path_limit(legacy)) {
    legacy_text = utils::read_file_if_readable(legacy, TOOLCHAIN_FILE_LIMIT);
    toml_text = utils::read_file_if_readable(toml, TOOLCHAIN_FILE_LIMIT);
  } else {
    auto dir_handle = platform::fs::open_directory_handle(dir);
    // A folder that cannot be opened counts as having no file, and the walk goes on to the parent.
    if (!dir_handle) return std::nullopt;
    legacy_text = utils::read_file_if_readable(TOOLCHAIN_FILE_LEGACY, TOOLCHAIN_FILE_LIMIT, &*dir_handle);
    toml_text = utils::read_file_if_readable(TOOLCHAIN_FILE_TOML, TOOLCHAIN_FILE_LIMIT, &*dir_handle);
  }
  if (!legacy_text && !toml_text) return std::nullopt;
  // The legacy file wins; the warning shows both paths in canonical form, or as joined when that
  // fails.
  if (legacy_text && toml_text) {
    auto a = canonical_or_joined(legacy), b = canonical_or_joined(toml);
    log::warn(ACTIVE_TARGET, "both {} and {} exist; using contents of {}", a, b, a);
  }
  const fs::path& file = legacy_text ? legacy : toml;
  const std::string& text = legacy_text ? *legacy_text : *toml_text;
  auto mode = legacy_text ? ToolchainFileMode::LegacyAllowed : ToolchainFileMode::TomlOnly;

  auto parsed = ToolchainFile::parse(text, mode);
  // Unlike an unreadable file, one that fails to parse stops the walk with an error naming the
  // file.
  if (!parsed)
    return std::unexpected(Error::from(parsed.error()).context(MorvelError{morvel_error::ParsingFile{"override", file}}));

  if (const auto& channel = parsed->toolchain.channel) {
    auto name = ResolvableToolchainName::parse(*channel);
    if (!name) return std::unexpected(errors::invalid_override_file_name_error(file));
    // An official name that names part of a target must parse as a full toolchain name that is
    // installed exactly as written; otherwise the lookup fails.
    if (const auto* partial = name->official(); partial && names_target_part(*partial)) {
      // A target in the channel means that exact toolchain, which must be
      // installed as written.
      auto exact = TRY(name_result(ToolchainName::parse(*channel)));
      auto installed = TRY(cfg.list_toolchains());
      if (!toolchain::contains(installed, exact))
        return std::unexpected(Error::fmt("target tuple in channel name '{}'", partial->to_string()));
    }
    auto resolved = TRY(name->resolve(host_from_settings(cfg.process(), settings)));
    // A missing custom toolchain is an error, since only official toolchains are installed on
    // demand; a missing official one is let through so the caller may install it.
    const bool present = TRY(Toolchain::exists(cfg, toolchain::LocalToolchainName(resolved)));
    if (!present && resolved.custom())
      return std::unexpected(Error::fmt("custom toolchain '{}' specified in override file '{}' is not installed",
                                        resolved.to_string(), text::display(file)));
  }
  auto config = TRY(override_from_toolchain_file(cfg, *parsed));
  return FoundOverride{std::move(config), ActiveSource::toolchain_file(file)};
}

Result<OverrideConfig> override_from_toolchain_file(config::Cfg& cfg, const ToolchainFile& file) {
  const auto& t = file.toolchain;
  // A file may name a channel or a path, not both; control characters in either are escaped for
  // the message.
  if (t.channel && t.path)
    return std::unexpected(
        Error::fmt("cannot specify both channel ({}) and path ({}) simultaneously", text::escape_controls(*t.channel),
                   text::escape_controls(*t.path)));
  if (t.path) {
    // Components, targets and a profile apply only to official toolchains, so a path toolchain
    // with any of them is rejected.
    if (t.components || t.targets || t.profile)
      return std::unexpected(
          Error::fmt("toolchain options are ignored for path toolchain ({})", text::escape_controls(*t.path)));
    return OverrideConfig{TRY(name_result(toolchain::PathBasedToolchainName::parse(fs::path(*t.path))))};
  }
  std::optional<ToolchainName> name;
  if (t.channel) {
    // The channel is resolved against cfg's default host here, not the settings host used during
    // the walk.
    auto parsed = TRY(name_result(ResolvableToolchainName::parse(*t.channel)));
    auto host = TRY(cfg.default_host_tuple());
    name = TRY(parsed.resolve(host));
  } else {
    // With neither channel nor path, the file falls back to the default toolchain; without one
    // that is the not-selected error.
    name = TRY(default_toolchain(cfg));
    if (!name) return std::unexpected(errors::toolchain_not_selected_error(cfg.process().name()));
  }
  if (const auto* custom = name->custom()) return OverrideConfig{*custom};
  // Absent lists become empty ones; the profile stays unset unless the file gives one.
  OfficialOverride official{*name->official(), t.components.value_or(std::vector<std::string>{}),
                            t.targets.value_or(std::vector<std::string>{}), std::nullopt};
  if (t.profile) official.profile = TRY(toolchain::profile_from_str(*t.profile));
  return OverrideConfig{std::move(official)};
}

Result<std::optional<ActiveToolchain>> active_toolchain(config::Cfg& cfg) {
  auto found = TRY(find_override(cfg));
  // The override's components, targets and profile are dropped; only the name and source remain.
  if (found) return ActiveToolchain{found->first.into_local_name(), std::move(found->second)};
  auto name = TRY(default_toolchain(cfg));
  if (!name) return std::nullopt;
  return ActiveToolchain{toolchain::LocalToolchainName(std::move(*name)), ActiveSource::default_toolchain()};
}

Result<std::optional<ToolchainName>> default_toolchain(config::Cfg& cfg) {
  auto stored = cfg.settings_file.with([](const settings::Settings& s) { return s.default_toolchain; });
  std::optional<std::string> text;
  // The fallback settings are used when the settings failed to load or hold no default; a load
  // failure without fallback settings is returned. Example: a failed load with a fallback default
  // "x" gives "x".
  if (cfg.fallback_settings && (!stored || !*stored)) text = cfg.fallback_settings->default_toolchain;
  else if (!stored) return std::unexpected(stored.error());
  else text = *stored;
  if (!text) return std::nullopt;
  auto parsed = TRY(name_result(ResolvableToolchainName::parse(*text)));
  // A custom name needs no host: the machine is not asked for one.
  if (const auto* custom = parsed.custom()) return ToolchainName(*custom);
  // Only an official name is resolved, so only it needs the host lookup, which can fail.
  auto host = TRY(cfg.default_host_tuple());
  return TRY(parsed.resolve(host));
}

Result<Toolchain> Toolchain::from_active_source(config::Cfg& cfg, toolchain::LocalToolchainName name,
                                               const ActiveSource& source) {
  auto opened = Toolchain::open(cfg, name);
  if (opened) return std::move(*opened);
  // Failures other than ToolchainNotInstalled pass through unchanged; only a missing toolchain
  // gets an explanation of its source.
  if (!opened.error().is<morvel_error::ToolchainNotInstalled>()) return std::unexpected(Error::from(opened.error()));
  std::string cause;
  switch (source.kind()) {
    case ActiveSource::Kind::Default: cause = "the default toolchain does not describe an installed toolchain"; break;
    case ActiveSource::Kind::Environment:
      cause = "the MORVEL_TOOLCHAIN environment variable specifies an uninstalled toolchain";
      break;
    case ActiveSource::Kind::CommandLine:
      cause = "the +toolchain on the command line specifies an uninstalled toolchain";
      break;
    case ActiveSource::Kind::DirectoryOverride:
      cause = fmt::format("the directory override for '{}' specifies an uninstalled toolchain",
                          text::display(utils::canonicalize_path(source.path())));
      break;
    case ActiveSource::Kind::ToolchainFileOverride:
      cause = fmt::format("the toolchain file at '{}' specifies an uninstalled toolchain",
                          text::display(utils::canonicalize_path(source.path())));
      break;
  }
  return std::unexpected(Error::msg(std::move(cause))
                             .context(fmt::format("override toolchain '{}' is not installed", name.to_string())));
}

}  // namespace morvel::local
