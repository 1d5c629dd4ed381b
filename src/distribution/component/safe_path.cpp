#include "distribution/component/safe_path.hpp"

#include <cctype>

#include "errors/text.hpp"

namespace morvel::dist::component {

namespace {
Error unsafe(const std::filesystem::path& rel) {
  return Error::fmt("refusing path outside the installation directory: '{}'", text::escape_controls(rel.string()));
}

// "C:" and the like: a Windows drive, whatever the platform we run on, since
// the same archives serve every host.
bool has_drive_prefix(std::string_view first) {
  return first.size() >= 2 && std::isalpha(static_cast<unsigned char>(first[0])) && first[1] == ':';
}
}  // namespace

Result<void> check_relative_path(const std::filesystem::path& rel) {
  // A control character has no place in a package's paths; a NUL would cut
  // the path short where it meets the system ("bin\0junk" would be "bin").
  if (rel.empty() || rel.has_root_name() || rel.has_root_directory() || rel.is_absolute() ||
      text::has_control(rel.native()))
    return std::unexpected(unsafe(rel));
  bool first = true, any_name = false;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    const std::string part = it->string();
    if (part.empty()) {
      // Only a trailing separator yields an empty element.
      if (std::next(it) != rel.end()) return std::unexpected(unsafe(rel));
      continue;
    }
    if (part == "." || part == ".." || (first && has_drive_prefix(part))) return std::unexpected(unsafe(rel));
    first = false;
    any_name = true;
  }
  if (!any_name) return std::unexpected(unsafe(rel));
  return {};
}

Result<void> check_path_below(const std::filesystem::path& base, const std::filesystem::path& rel) {
  TRY(check_relative_path(rel));
  std::filesystem::path sub;
  for (const auto& part : rel.parent_path()) {
    if (part.empty()) continue;
    sub /= part;
    std::error_code ec;
    auto st = std::filesystem::symlink_status(base / sub, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found) break;
    if (st.type() == std::filesystem::file_type::symlink)
      return std::unexpected(
          Error::fmt("refusing path through the symbolic link '{}': '{}'", sub.string(), rel.string()));
  }
  return {};
}

Result<void> check_component_name(std::string_view name) {
  bool bad = name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
             text::has_control(name);
  if (bad) return std::unexpected(Error::fmt("invalid component name: '{}'", text::escape_controls(name)));
  return {};
}

}  // namespace morvel::dist::component
