#include "cli/installer/home_guard.hpp"

#include <array>

#include <fmt/format.h>

namespace morvel::cli::installer {

namespace fs = std::filesystem;

namespace {

// The path as the system would reach it: links resolved as far as the path
// exists. A failure leaves the path as given, made absolute.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) out = fs::absolute(p, ec).lexically_normal();
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

// The home's own place: its parent resolved, its last name kept, so that a
// link there is judged by where it stands. A last name of "." or ".." (or
// none) says nothing of its own, and the whole path is resolved.
fs::path location_of(const fs::path& home) {
  fs::path p = home;
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return resolved(p);
  return resolved(p.parent_path().empty() ? fs::path(".") : p.parent_path()) / name;
}

// `inner` is `outer` or lies below it, compared name by name.
bool holds(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

bool is_system_folder(const fs::path& location) {
  const fs::path parent = location.parent_path();
  if (location == location.root_path()) return true;
  if (parent == location.root_path()) return true;
  static const std::array<fs::path, 3> SHARED = {"/usr", "/var", "/etc"};
  for (const auto& s : SHARED)
    if (parent == s) return true;
  return false;
}

}  // namespace

Result<HomeCheck> check_home_removable(std::string_view variable, const fs::path& home,
                                       const std::optional<fs::path>& user_home) {
  std::error_code ec;
  const bool link = fs::is_symlink(fs::symlink_status(home, ec));
  const fs::path location = location_of(home);
  auto refuse = [&](std::string_view why) {
    return std::unexpected(Error::fmt(
        "refusing to delete '{}' as the {} home: it is {}; check `{}`", home.string(),
        variable == "MORVEL_HOME" ? "morvel" : "brollo", why, variable));
  };
  if (location == location.root_path()) return refuse("the root folder");
  if (is_system_folder(location)) return refuse("a system folder");
  if (user_home && !user_home->empty()) {
    // Both the home as written and as the system reaches it: a folder that
    // holds either form holds the user's files.
    for (const fs::path& u : {fs::absolute(*user_home, ec).lexically_normal(), resolved(*user_home)}) {
      if (holds(location, u))
        return refuse(holds(u, location) ? "your home folder" : "a folder that holds your home folder");
    }
  }
  return HomeCheck{link ? HomeKind::Link : HomeKind::Folder, location};
}

}  // namespace morvel::cli::installer
