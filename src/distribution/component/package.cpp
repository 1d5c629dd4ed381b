#include "distribution/component/package.hpp"

#include "distribution/component/safe_path.hpp"
#include "errors/morvel_error.hpp"
#include "utils/utils.hpp"

namespace morvel::dist::component {

Result<DirectoryPackage> DirectoryPackage::create(utils::temp::Dir directory, Placement placement) {
  // `directory` is dropped (and deleted) on every early return.
  const fs::path& root = directory.path();
  std::string version = TRY(utils::read_file("installer version", root / "zarn-installer-version"));
  std::string_view found = trim_whitespace(version);
  if (found != VERSION) return std::unexpected(Error::fmt("unsupported installer version: {}", found));

  std::string listed = TRY(utils::read_file("package components", root / "components"));
  std::set<std::string> names;
  for (auto& line : split_lines(listed)) names.insert(std::move(line));
  return DirectoryPackage(std::move(directory), std::move(names), placement);
}

bool DirectoryPackage::contains(std::string_view name, std::optional<std::string_view> short_name) const {
  if (m_names.contains(std::string(name))) return true;
  return short_name && m_names.contains(std::string(*short_name));
}

std::vector<std::string> DirectoryPackage::components() const { return {m_names.begin(), m_names.end()}; }

Result<Transaction> DirectoryPackage::install(const Components& target, std::string_view name,
                                              std::optional<std::string_view> short_name, Transaction tx) const {
  std::string_view dir_name = m_names.contains(std::string(name)) || !short_name ? name : *short_name;
  // The directory name comes from the caller or the package; either way it
  // must name a directory inside the package.
  TRY(check_component_name(dir_name));
  TRY(check_path_below(path(), fs::path(dir_name) / "manifest.in"));
  const fs::path component_dir = path() / dir_name;
  std::string manifest = TRY(utils::read_file("package manifest", component_dir / "manifest.in"));

  ComponentRegistration reg = target.add(std::string(name), std::move(tx));
  for (const auto& line : split_lines(manifest)) {
    auto entry = ManifestEntry::decode(line);
    // The kind word is checked first: an unknown kind makes the whole
    // component corrupt, whatever its path.
    if (!entry || entry->kind == ManifestEntry::Kind::Unknown)
      return std::unexpected(Error::from(MorvelError{morvel_error::CorruptComponent{std::string(name)}}));
    // The destination is checked by the Transaction; the same check keeps
    // the source inside the package.
    TRY(check_relative_path(entry->path));
    TRY(check_path_below(path(), fs::path(dir_name) / entry->path));
    const fs::path src = component_dir / entry->path;
    bool copy = m_placement == Placement::Copy;
    switch (entry->kind) {
      case ManifestEntry::Kind::File:
        TRY(copy ? reg.copy_file(entry->path, src) : reg.move_file(entry->path, src));
        break;
      case ManifestEntry::Kind::Dir:
        TRY(copy ? reg.copy_dir(entry->path, src) : reg.move_dir(entry->path, src));
        break;
      case ManifestEntry::Kind::Unknown:
        return std::unexpected(Error::from(MorvelError{morvel_error::CorruptComponent{std::string(name)}}));
    }
  }
  return std::move(reg).finish();
}

}  // namespace morvel::dist::component
