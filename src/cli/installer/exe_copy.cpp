#include "cli/installer/exe_copy.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "cli/installer/log_target.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_lock.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

namespace {

constexpr std::size_t CHUNK = std::size_t{1} << 20;

// Fills `buf` from `file` unless the file ends first; the bytes read.
pfs::SysResult<std::size_t> read_full(const pfs::Fd& file, std::span<std::byte> buf) {
  std::size_t filled = 0;
  while (filled < buf.size()) {
    const std::size_t n = TRY_TYPED(pfs::read_some(file, buf.subspan(filled)));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// A copy cut short is recognised by this many of the executable's first
// bytes at least: its headers, which no file of the user's shares by chance.
constexpr std::size_t MIN_CUT_SHORT = 4096;

// Whether `file`, read from its start, is what a writer of a copy of the
// running executable leaves: all of its bytes, its first bytes (at least
// MIN_CUT_SHORT of them) and nothing else, or nothing at all (killed before
// it wrote: a copy is held from its creation, so nobody's copy is empty and
// unheld). A file that cannot be read is no copy.
bool is_copy_of_running_executable(const pfs::Fd& file) {
  auto exe = pfs::open_current_exe();
  if (!exe) return false;
  std::vector<std::byte> ours(CHUNK), theirs(CHUNK);
  for (std::size_t compared = 0;;) {
    auto a = read_full(*exe, ours);
    auto b = read_full(file, theirs);
    if (!a || !b || *b > *a) return false;
    if (!std::equal(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(*b), ours.begin())) return false;
    compared += *b;
    if (*b < *a) return compared == 0 || compared >= MIN_CUT_SHORT;
    if (*b < CHUNK) return true;
  }
}

}  // namespace

Result<HeldCopy> write_held_copy(pfs::SysResult<pfs::Fd> in, const fs::path& src, const fs::path& dir,
                                 const std::function<std::string(const std::string&)>& name_for, std::string (*draw)(),
                                 Durable durable) {
  fs::path path = dir;
  auto failed = [&](std::error_code ec) {
    return std::unexpected(Error::from(IoError::from(ec)).context(
        fmt::format("could not copy file from '{}' to '{}'", text::display(src), text::display(path))));
  };
  if (!in) return failed(in.error());
  auto created = utils::raw::create_under_drawn_name(
      [&](const std::string& name) {
        path = dir / name_for(name);
        return platform::create_held(path);
      },
      draw);
  if (!created) return failed(created.error());
  pfs::Fd out = std::move(created->file);
  pfs::Fd held = std::move(created->held);
  auto written = [&]() -> pfs::SysResult<void> {
    TRY_TYPED(pfs::copy_rest(*in, out));
    if (durable == Durable::Yes) TRY_TYPED(pfs::sync(out));
    TRY_TYPED(pfs::set_permissions(out, 0755));
    // A file open for writing cannot be run.
    return out.close();
  }();
  if (!written) {
    if (auto r = pfs::remove_file(path); !r)
      log::warn(LOG_TARGET, "could not remove the unfinished copy '{}': {}", text::display(path), r.error().message());
    return failed(written.error());
  }
  return HeldCopy{std::move(path), std::move(held)};
}

void remove_unheld_copies(const fs::path& dir, const std::function<bool(std::string_view)>& is_copy_name) {
  auto report = [&](const std::string& name, const std::expected<bool, std::error_code>& removed) {
    const fs::path path = dir / name;
    if (!removed)
      log::warn(LOG_TARGET, "could not remove the left-over copy '{}': {}", text::display(path),
                removed.error().message());
    else if (*removed)
      log::debug(LOG_TARGET, "removed the left-over copy '{}'", text::display(path));
  };
  if (auto swept = platform::remove_unheld_files(dir, is_copy_name, is_copy_of_running_executable, report); !swept)
    log::debug(LOG_TARGET, "not looking for left-over copies in '{}': {}", text::display(dir), swept.error().message());
}

bool held_elsewhere(const fs::path& path) {
  auto locked = platform::LockedFile::open(path, platform::LockMode::Exclusive, platform::LockWait::No);
  return !locked && locked.error() == std::errc::resource_unavailable_try_again;
}

}  // namespace morvel::cli::installer
