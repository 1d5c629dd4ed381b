#include "utils/remove_tree.hpp"

#include <string>

#include "platform/fs.hpp"
#include "utils/cancel.hpp"

namespace morvel::utils::raw {
namespace {

namespace pfs = platform::fs;
using Removal = std::expected<void, IoError>;

Removal io(const std::error_code& ec) { return std::unexpected(IoError::from(ec)); }

Removal remove_entries(const pfs::Fd& dir);

bool is_link_or_file(const std::error_code& ec) {
  return ec == std::errc::not_a_directory || ec == std::errc::too_many_symbolic_link_levels;
}

}  // namespace

// Removes `name` inside `parent`: a directory with its contents, anything
// else (a link included) as the entry itself. The directory is opened without
// following a link, so a link is never mistaken for the folder it points at.
std::expected<void, IoError> remove_entry_at(const pfs::Fd& parent, const std::string& name) {
  auto dir = pfs::open_directory_at(parent, name);
  if (!dir) {
    if (!is_link_or_file(dir.error())) return io(dir.error());
    if (auto r = pfs::remove_at(parent, name, pfs::EntryType::File); !r) return io(r.error());
    return {};
  }
  TRY_TYPED(remove_entries(*dir));
  if (auto r = pfs::remove_at(parent, name, pfs::EntryType::Directory); !r) return io(r.error());
  return {};
}

namespace {

// List first, then remove: the listing stays valid whatever the removal does.
Removal remove_entries(const pfs::Fd& dir) {
  auto entries = pfs::list_directory(dir);
  if (!entries) return io(entries.error());
  Removal first;
  for (const auto& entry : *entries) {
    // An entry the file system gives no kind for may be a directory.
    Removal r;
    if (entry.kind == pfs::Kind::Directory || entry.kind == pfs::Kind::Unknown) r = remove_entry_at(dir, entry.name);
    else if (auto removed = pfs::remove_at(dir, entry.name, pfs::EntryType::File); !removed) r = io(removed.error());
    // A test may stop a removal here, with a file gone and others left.
    else test_hold("removing-tree");
    if (!r && !r.error().is_not_found() && first) first = std::move(r);
  }
  return first;
}

}  // namespace

std::expected<void, IoError> remove_tree(const std::filesystem::path& path) {
  auto dir = pfs::open_directory(path, pfs::Links::NoFollow);
  if (!dir) {
    if (is_link_or_file(dir.error()) && pfs::kind_of(path, pfs::Links::NoFollow) == pfs::Kind::Symlink) {
      if (auto r = pfs::remove_file(path); !r) return io(r.error());
      return {};
    }
    return io(dir.error());
  }
  TRY_TYPED(remove_entries(*dir));
  if (auto r = pfs::remove_empty_dir(path); !r) return io(r.error());
  return {};
}

std::expected<void, IoError> remove_tree_contents(const std::filesystem::path& dir) {
  auto fd = pfs::open_directory(dir, pfs::Links::Follow);
  if (!fd) return io(fd.error());
  return remove_entries(*fd);
}

std::expected<void, IoError> remove_tree_contents_below(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute()) return std::unexpected(IoError::from_errno(EINVAL));
  auto dir = pfs::open_directory(root, pfs::Links::Follow);
  if (!dir) return io(dir.error());
  for (const auto& step : relative) {
    if (step == "." || step.empty()) continue;
    if (step == "..") return std::unexpected(IoError::from_errno(EINVAL));
    // Each step below the root is reached without following a link.
    auto next = pfs::open_directory_at(*dir, step.string());
    if (!next) return io(next.error());
    dir = std::move(next);
  }
  return remove_entries(*dir);
}

}  // namespace morvel::utils::raw
