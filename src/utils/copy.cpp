// Copying and linking: files, links and whole trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "utils/remove_tree.hpp"
#include "utils/utils.hpp"

namespace morvel::utils {
namespace {

constexpr std::string_view TARGET = "morvel::utils";

using text::display;

Error io_under(IoError io, MorvelError context) { return Error::from(std::move(io)).context(std::move(context)); }

// Contents and permission bits; an existing destination is overwritten.
std::expected<void, IoError> copy_contents(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  return {};
}

std::expected<void, IoError> copy_dir_recursive(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  // One level only: the parent must exist and the destination must not.
  if (::mkdir(dest.c_str(), 0777) != 0) return std::unexpected(IoError::last());
  fs::directory_iterator it(src, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path to = dest / entry.path().filename();
    fs::file_status own = entry.symlink_status(ec);
    if (ec) return std::unexpected(IoError::from(ec));
    if (fs::is_symlink(own)) {
      fs::path target = fs::read_symlink(entry.path(), ec);
      if (ec) return std::unexpected(IoError::from(ec));
      std::error_code follow_ec;
      if (fs::is_directory(entry.path(), follow_ec)) fs::create_directory_symlink(target, to, ec);
      else fs::create_symlink(target, to, ec);
      if (ec) return std::unexpected(IoError::from(ec));
    } else if (fs::is_directory(own)) {
      if (auto r = copy_dir_recursive(entry.path(), to); !r) return r;
    } else if (auto r = copy_contents(entry.path(), to); !r) {
      return r;
    }
  }
  if (ec) return std::unexpected(IoError::from(ec));
  return {};
}

}  // namespace

Result<void> copy_file(const fs::path& src, const fs::path& dest, bool link) {
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0)
    return std::unexpected(io_under(IoError::last(), me::ReadingFile{"metadata for", src}));
  if (!S_ISLNK(st.st_mode)) {
    auto r = copy_contents(src, dest);
    if (!r)
      return std::unexpected(Error::from(std::move(r).error())
                                 .context(fmt::format("could not copy file from '{}' to '{}'", display(src), display(dest))));
    return {};
  }
  if (!link) return symlink_file(src, dest);
  std::error_code ec;
  fs::path target = fs::read_symlink(src, ec);
  if (ec) return std::unexpected(io_under(IoError::from(ec), me::ReadingFile{"symlink target for", src}));
  return symlink_file(target, dest);
}

Result<void> symlink_file(const fs::path& target, const fs::path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0)
    return std::unexpected(io_under(IoError::last(), me::LinkingFile{target, link}));
  return {};
}

Result<void> symlink_dir(const fs::path& target, const fs::path& link) {
  log::event(log::Level::Debug, TARGET, "linking directory",
             {{"source", display(target)}, {"destination", display(link)}});
  // Whatever was there goes, quietly: a failure shows up when linking.
  (void)raw::remove_tree(link);
  if (::symlink(target.c_str(), link.c_str()) != 0)
    return std::unexpected(Error::from(IoError::last())
                               .context(fmt::format("could not create link from '{}' to '{}'", display(target),
                                                    display(link))));
  return {};
}

Result<void> hard_link_file(const fs::path& existing, const fs::path& link) {
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0)
    return std::unexpected(io_under(IoError::last(), me::LinkingFile{existing, link}));
  return {};
}

Result<void> copy_dir(const fs::path& src, const fs::path& dest) {
  log::event(log::Level::Debug, TARGET, "copying directory", {{"source", display(src)}, {"destination", display(dest)}});
  auto r = copy_dir_recursive(src, dest);
  if (!r)
    return std::unexpected(Error::from(std::move(r).error())
                               .context(fmt::format("could not copy directory from '{}' to '{}'", display(src),
                                                    display(dest))));
  return {};
}

}  // namespace morvel::utils
