#include "config/home.hpp"

namespace morvel::config {
namespace {

Result<std::filesystem::path> home_from(const Process& process, const std::filesystem::path& current_dir,
                                        std::string_view var, std::string_view folder, std::string_view what) {
  if (auto v = process.var_os(var)) {
    std::filesystem::path p(*v);
    return p.is_absolute() ? p : current_dir / p;
  }
  if (auto home = process.home_dir()) return *home / folder;
  return std::unexpected(Error::fmt("could not find {} home dir", what));
}

}  // namespace

Result<std::filesystem::path> morvel_home(const Process& process, const std::filesystem::path& current_dir) {
  return home_from(process, current_dir, "MORVEL_HOME", ".morvel", "morvel");
}

Result<std::filesystem::path> brollo_home(const Process& process, const std::filesystem::path& current_dir) {
  return home_from(process, current_dir, "BROLLO_HOME", ".brollo", "brollo");
}

}  // namespace morvel::config
