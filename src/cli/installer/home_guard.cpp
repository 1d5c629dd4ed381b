#include "cli/installer/home_guard.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "config/home.hpp"
#include "platform/entry.hpp"
#include "platform/file_identity.hpp"

namespace morvel::cli::installer {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

namespace {

// `p` (absolute) as the system reaches it: every link resolved as far as the
// path exists, the rest normalised, no trailing separator. A link loop or an
// unreadable folder on the way is an error: such a home cannot be judged.
std::expected<fs::path, std::error_code> resolve_fully(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) return std::unexpected(ec);
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

std::optional<pfs::FileId> place_identity(const fs::path& p) {
  auto id = pfs::identity_of(p);
  if (!id) return std::nullopt;
  return *id;
}

// Whether two resolved paths lead to the same place: by device and inode when
// both exist, by their resolved names when neither does.
bool same_place(const fs::path& a, const fs::path& b) {
  const auto ia = place_identity(a), ib = place_identity(b);
  if (ia && ib) return *ia == *ib;
  return !ia && !ib && a == b;
}

// A resolved path and each folder above it, up to the root.
std::vector<fs::path> self_and_ancestors(fs::path p) {
  std::vector<fs::path> out{p};
  while (p.has_relative_path()) {
    p = p.parent_path();
    out.push_back(p);
  }
  return out;
}

bool is_root(const fs::path& p) { return !p.has_relative_path() || same_place(p, p.root_path()); }

bool is_system_folder(const fs::path& p) {
  if (is_root(p)) return true;
  const fs::path parent = p.parent_path();
  static const std::array<fs::path, 3> SHARED = {"/usr", "/var", "/etc"};
  if (is_root(parent)) return true;
  for (const auto& s : SHARED)
    if (same_place(parent, s)) return true;
  return false;
}

}  // namespace

Result<HomeCheck> locate_home(const fs::path& home) {
  auto fail = [&](std::error_code ec) {
    return std::unexpected(
        Error::from(IoError::from(ec)).context(fmt::format("could not resolve '{}'", home.string())));
  };
  std::error_code ec;
  const fs::path whole = fs::absolute(home, ec);
  if (ec) return fail(ec);
  // "a/b/", "a/b//" and "a/b/." all name b's entry.
  std::vector<fs::path> names(whole.begin(), whole.end());
  while (names.size() > 1 && (names.back().empty() || names.back() == ".")) names.pop_back();
  fs::path trimmed;
  for (const auto& n : names) trimmed /= n;

  const fs::path last = trimmed.filename();
  if (last.empty() || last == "..") {
    // The root, or the folder the system reaches by "..": nothing of its own
    // name to keep, and what resolves is never a link.
    auto target = resolve_fully(trimmed);
    if (!target) return fail(target.error());
    return HomeCheck{HomeKind::Folder, *target, *target};
  }
  auto parent = resolve_fully(trimmed.parent_path());
  if (!parent) return fail(parent.error());
  const fs::path location = *parent / last;
  if (!platform::is_link(location)) return HomeCheck{HomeKind::Folder, location, location};
  auto target = resolve_fully(location);
  if (!target) return fail(target.error());
  return HomeCheck{HomeKind::Link, location, *target};
}

bool resolves_within(const fs::path& outer, const fs::path& inner) {
  std::error_code eo, ei;
  const fs::path outer_abs = fs::absolute(outer, eo), inner_abs = fs::absolute(inner, ei);
  if (eo || ei) return false;
  auto o = resolve_fully(outer_abs);
  auto i = resolve_fully(inner_abs);
  if (!o || !i) return false;
  for (const auto& up : self_and_ancestors(*i))
    if (same_place(*o, up)) return true;
  return false;
}

std::vector<fs::path> user_homes(const Process& process) {
  std::vector<fs::path> out;
  for (auto home : {process.home_dir(), process.account_home_dir()})
    if (home && !home->empty() && std::find(out.begin(), out.end(), *home) == out.end()) out.push_back(std::move(*home));
  return out;
}

Result<HomeCheck> check_home_removable(std::string_view variable, const fs::path& home,
                                       const std::vector<fs::path>& user_homes) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected(Error::fmt("refusing to delete '{}' as the {} home: {}; check `{}`", home.string(),
                                      variable == "MORVEL_HOME" ? "morvel" : "brollo", why, variable));
  };
  auto at = locate_home(home);
  if (!at) return refuse(fmt::format("its path cannot be resolved ({})", at.error().to_alternate_string()));
  // The entry that is removed and the place it leads to: a link to the root
  // is as much the root as the root is.
  for (const fs::path& p : {at->location, at->target}) {
    if (is_root(p)) return refuse("it is the root folder");
    if (is_system_folder(p)) return refuse("it is a system folder");
  }
  // Each user home as written and as the system reaches it, each with the
  // folders above it: a folder that holds either holds the user's files.
  std::vector<fs::path> forms;
  for (const auto& user_home : user_homes) {
    std::error_code ec;
    const fs::path user_abs = fs::absolute(user_home, ec);
    if (ec) continue;
    fs::path written = user_abs.lexically_normal();
    if (written.has_relative_path() && !written.has_filename()) written = written.parent_path();
    forms.push_back(written);
    if (auto r = resolve_fully(user_abs)) forms.push_back(*r);
  }
  for (const auto& form : forms) {
    const auto chain = self_and_ancestors(form);
    for (std::size_t i = 0; i < chain.size(); ++i)
      if (same_place(at->target, chain[i]))
        return refuse(i == 0 ? "it is your home folder" : "it is a folder that holds your home folder");
  }
  return *at;
}

Result<Homes> homes_to_remove(const Process& process, const fs::path& brollo) {
  TRY_ASSIGN(auto morvel, config::morvel_home(process));
  const auto users = user_homes(process);
  TRY_ASSIGN(auto morvel_check, check_home_removable("MORVEL_HOME", morvel, users));
  TRY_ASSIGN(auto brollo_check, check_home_removable("BROLLO_HOME", brollo, users));
  if (morvel_check.kind == HomeKind::Folder &&
      (resolves_within(morvel_check.location, brollo_check.location.parent_path()) ||
       resolves_within(morvel_check.location, brollo_check.target / "bin")))
    return std::unexpected(Error::fmt(
        "refusing to delete '{}' as the morvel home: it holds the brollo home '{}' or its bin folder; check "
        "`MORVEL_HOME`",
        morvel.string(), brollo.string()));
  return Homes{brollo, std::move(brollo_check), std::move(morvel_check)};
}

}  // namespace morvel::cli::installer
