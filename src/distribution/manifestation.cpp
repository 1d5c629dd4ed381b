/*
 * Opens an installed toolchain as its component registry, its prefix and its target, and reads
 * back two files kept in the prefix: the installed channel manifest and the installed-components
 * configuration. Both readers report a missing file as an empty optional rather than an error. A
 * parse failure is wrapped with the name and path of the file that failed.
 */
#include "distribution/manifestation.hpp"

#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

Result<Manifestation> Manifestation::open(InstallPrefix prefix, TargetTuple target_tuple) {
  // The registry is opened from `prefix` here, before `prefix` is moved into the new object below.
  component::Components installation = TRY(component::Components::open(prefix));
  return Manifestation(std::move(installation), std::move(prefix), std::move(target_tuple));
}

Result<std::optional<Manifest>> Manifestation::load_manifest() const {
  log::Span span(log::Level::Trace, "morvel::dist::manifestation", "load_manifest", {{"self", debug()}});
  std::optional<fs::path> path = TRY(m_prefix.find_channel_manifest());
  // A prefix holding no channel manifest is a normal empty result, not a failure.
  if (!path) return std::optional<Manifest>();
  std::string text = TRY(utils::read_file("installed manifest", *path));
  auto m = Manifest::parse(text);
  if (!m) return std::unexpected(m.error().context(MorvelError{morvel_error::ParsingFile{"manifest", *path}}));
  return std::optional<Manifest>(std::move(*m));
}

Result<std::optional<Config>> Manifestation::read_config() const {
  fs::path path = m_prefix.manifest_file(Config::FILE_NAME);
  // Only this check decides absence; a file that exists but fails to read or parse is an error.
  if (!TRY(utils::file_exists("dist config", path))) return std::optional<Config>();
  std::string text = TRY(utils::read_file("dist config", path));
  auto c = Config::parse(text);
  if (!c) return std::unexpected(c.error().context(MorvelError{morvel_error::ParsingFile{"Config", path}}));
  return std::optional<Config>(std::move(*c));
}

std::string Manifestation::debug() const {
  return fmt::format("Manifestation {{ installation: Components {{ prefix: {} }}, prefix: {}, target_tuple: {} }}",
                     m_installation.prefix().debug(), m_prefix.debug(), m_target_tuple.debug());
}

}  // namespace morvel::dist
