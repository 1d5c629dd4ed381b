/*
 * Resolves the morvel and brollo homes by one rule in home_from; the two differ only in the
 * variable, the folder name and the error text.
 */
#include "config/home.hpp"

#include "platform/fs.hpp"

namespace morvel::config {
namespace {

Result<std::filesystem::path> home_from(const Process& process, std::string_view var, std::string_view folder,
                                        std::string_view what) {
  if (auto v = process.var_os(var)) {
    std::filesystem::path p(*v);
    if (p.is_absolute()) return p;
    // The working directory is fetched only for a relative value: "data" with working directory /w
    // gives /w/data.
    auto current_dir = platform::fs::current_dir();
    if (!current_dir) return std::unexpected(Error::from(IoError::from(current_dir.error())));
    return *current_dir / p;
  }
  // Reached only when the variable is unset; with no user home either, the result is the "could
  // not find ... home dir" error.
  if (auto home = process.home_dir()) return *home / folder;
  return std::unexpected(Error::fmt("could not find {} home dir", what));
}

}  // namespace

Result<std::filesystem::path> morvel_home(const Process& process) {
  return home_from(process, "MORVEL_HOME", ".morvel", "morvel");
}

Result<std::filesystem::path> brollo_home(const Process& process) {
  return with_context(home_from(process, "BROLLO_HOME", ".brollo", "brollo"), "failed to determine brollo home");
}

}  // namespace morvel::config
