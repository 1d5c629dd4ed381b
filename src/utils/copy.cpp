// Copying and linking: files, links and whole trees.
#include "errors/morvel_error.hpp"
#include "utils/io_under.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/fs.hpp"
#include "utils/cancel.hpp"
#include "utils/remove_tree.hpp"
#include "utils/utils.hpp"

namespace morvel::utils {
namespace {

constexpr std::string_view COPY_TARGET = "morvel::utils";

namespace pfs = platform::fs;
using text::display;

// Contents and permission bits of the regular file `src` names.
std::expected<void, IoError> copy_contents(const fs::path& src, const fs::path& dest, Existing existing = Existing::Overwrite) {
  auto copied = [&]() -> pfs::SysResult<void> {
    auto in = TRY_TYPED(pfs::open_regular_file(src));
    const unsigned mode = TRY_TYPED(pfs::permissions_of(src));
    auto out = TRY_TYPED(existing == Existing::Overwrite ? pfs::create_or_truncate(dest) : pfs::create_new(dest));
    TRY_TYPED(pfs::copy_rest(in, out));
    TRY_TYPED(pfs::set_permissions(out, mode));
    return out.close();
  }();
  if (!copied) return std::unexpected(IoError::from(copied.error()));
  return {};
}

std::expected<void, IoError> copy_dir_recursive(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  // One level only: the parent must exist and the destination must not.
  if (auto made = pfs::make_dir(dest); !made) return std::unexpected(IoError::from(made.error()));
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
      TRY_TYPED(copy_dir_recursive(entry.path(), to));
    } else {
      TRY_TYPED(copy_contents(entry.path(), to));
    }
  }
  if (ec) return std::unexpected(IoError::from(ec));
  return {};
}

}  // namespace

Result<void> copy_file(const fs::path& src, const fs::path& dest, LinkCopy link, Existing existing) {
  auto kind = pfs::kind_of(src, pfs::Links::NoFollow);
  if (!kind) return std::unexpected(io_under(IoError::from(kind.error()), morvel_error::ReadingFile{"metadata for", src}));
  if (*kind != pfs::Kind::Symlink || link == LinkCopy::Contents) {
    auto r = copy_contents(src, dest, existing);
    if (!r)
      return std::unexpected(Error::from(std::move(r).error())
                                 .context(fmt::format("could not copy file from '{}' to '{}'", display(src), display(dest))));
    return {};
  }
  if (link == LinkCopy::ToSource) return symlink_file(src, dest);
  auto target = pfs::read_link(src);
  if (!target)
    return std::unexpected(io_under(IoError::from(target.error()), morvel_error::ReadingFile{"symlink target for", src}));
  return symlink_file(*target, dest);
}

Result<void> symlink_file(const fs::path& target, const fs::path& link) {
  if (auto made = pfs::symlink(target, link); !made)
    return std::unexpected(io_under(IoError::from(made.error()), morvel_error::LinkingFile{target, link}));
  return {};
}

Result<void> symlink_dir(const fs::path& target, const fs::path& link) {
  log::event(log::Level::Debug, COPY_TARGET, "linking directory",
             {{"source", display(target)}, {"destination", display(link)}});
  auto fail = [&](std::error_code ec) {
    return std::unexpected(Error::from(IoError::from(ec)).context(
        fmt::format("could not create link from '{}' to '{}'", display(target), display(link))));
  };
  // Made beside `link` and renamed over it: a link that is there is replaced
  // in one step, so whatever looks at the name meanwhile finds the old link
  // or the new one, never nothing. A link a killed run left at the side name
  // goes first; anything else there is not ours, stays, and fails the link.
  const fs::path fresh = link.parent_path() / ("." + link.filename().string() + std::string(NEW_LINK_SUFFIX));
  if (pfs::kind_of(fresh, pfs::Links::NoFollow) == pfs::Kind::Symlink) (void)pfs::remove_file(fresh);
  if (auto made = pfs::symlink(target, fresh); !made) return fail(made.error());
  test_hold("link-made");
  auto renamed = pfs::rename(fresh, link);
  if (!renamed) {
    // A folder in the way (no rename replaces one by a link) goes, quietly:
    // a failure shows up in the second rename.
    (void)raw::remove_tree(link);
    renamed = pfs::rename(fresh, link);
  }
  if (!renamed) {
    (void)pfs::remove_file(fresh);
    return fail(renamed.error());
  }
  return {};
}

Result<void> hard_link_file(const fs::path& existing, const fs::path& link) {
  if (auto made = pfs::hard_link(existing, link); !made)
    return std::unexpected(io_under(IoError::from(made.error()), morvel_error::LinkingFile{existing, link}));
  return {};
}

Result<void> copy_dir(const fs::path& src, const fs::path& dest) {
  log::event(log::Level::Debug, COPY_TARGET, "copying directory", {{"source", display(src)}, {"destination", display(dest)}});
  auto r = copy_dir_recursive(src, dest);
  if (!r)
    return std::unexpected(Error::from(std::move(r).error())
                               .context(fmt::format("could not copy directory from '{}' to '{}'", display(src),
                                                    display(dest))));
  return {};
}

}  // namespace morvel::utils
