#include "utils/utils.hpp"

#include <algorithm>
#include <vector>

#include "errors/morvel_error.hpp"
#include "utils/io_under.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"
#include "utils/remove_tree.hpp"
#include "utils/cancel.hpp"
#include "utils/retry.hpp"

namespace morvel::utils {
namespace {

constexpr std::string_view UTILS_TARGET = "morvel::utils";

using text::display;

namespace pfs = platform::fs;
using IoResult = std::expected<void, IoError>;

// The operating system's error as this program's I/O error.
template <class T>
std::expected<T, IoError> io(pfs::SysResult<T> r) {
  if (!r) return std::unexpected(IoError::from(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// Writes, flushes to disk and closes; the first failure.
IoResult write_flush_close(pfs::Fd& file, std::string_view text) {
  TRY_TYPED(io(pfs::write_all(file, text)));
  TRY_TYPED(io(pfs::sync(file)));
  return io(file.close());
}

// The whole text of a regular file (`path` relative to the directory `dir`
// when one is given), refused when it holds more than `limit` bytes.
std::expected<std::string, IoError> read_text(const fs::path& path, const pfs::Fd* dir = nullptr,
                                              std::optional<std::uint64_t> limit = std::nullopt) {
  std::uint64_t size = 0;
  auto opened = dir ? pfs::open_regular_file_at(*dir, path, &size) : pfs::open_regular_file(path, &size);
  if (!opened) {
    if (opened.error() == std::errc::invalid_argument) return std::unexpected(IoError::other("not a regular file"));
    return std::unexpected(IoError::from(opened.error()));
  }
  auto too_large = [&] { return std::unexpected(IoError::other(fmt::format("larger than {} bytes", *limit))); };
  if (limit && size > *limit) return too_large();
  pfs::Fd file = std::move(*opened);
  std::string out;
  TRY_TYPED(io(pfs::read_to_end(file, out, size)));
  if (limit && out.size() > *limit) return too_large();
  if (!text::is_valid_utf8(out)) return std::unexpected(IoError::other("stream did not contain valid UTF-8"));
  return out;
}

// `path` is where a chain of links ends (`rewrite_target`): what is there
// when it is opened is checked again, so a FIFO or device put there since
// is refused without being waited on or written into, and a link put there
// is not followed.
IoResult create_and_write(const fs::path& path, std::string_view text) {
  auto opened = pfs::open_regular_for_update(path, pfs::Reopen::Fresh);
  if (!opened && opened.error() == std::errc::invalid_argument)
    return std::unexpected(IoError::from(pfs::not_a_regular_file()));
  pfs::Fd file = TRY_TYPED(io(std::move(opened)));
  return write_flush_close(file, text);
}

IoResult sync_directory(const fs::path& dir) {
  pfs::Fd d = TRY_TYPED(io(pfs::open_directory(dir, pfs::Links::Follow)));
  return io(pfs::sync(d));
}
}  // namespace

Result<std::string> read_file(std::string_view role, const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(io_under(std::move(text).error(), morvel_error::ReadingFile{std::string(role), path}));
  return std::move(*text);
}

Result<std::optional<std::string>> read_file_if_present(std::string_view role, const fs::path& path,
                                                        std::uint64_t limit) {
  auto text = read_text(path, nullptr, limit);
  if (text) return std::optional<std::string>(std::move(*text));
  // Nothing there: no Error is built, so a caller that finds no file pays
  // nothing for it.
  if (text.error().code == ENOENT || text.error().code == ENOTDIR) return std::optional<std::string>();
  // A folder there is no file either: unlike a FIFO or a device it can
  // neither make a reader wait nor feed it without end. Asked only now, so
  // a file that opens costs nothing more.
  if (pfs::kind_of(path, pfs::Links::Follow) == pfs::Kind::Directory) return std::optional<std::string>();
  return std::unexpected(io_under(std::move(text).error(), morvel_error::ReadingFile{std::string(role), path}));
}

std::optional<std::string> read_file_if_readable(const fs::path& path, std::uint64_t limit, const pfs::Fd* dir) {
  auto text = read_text(path, dir, limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<fs::path> rewrite_target(std::string_view role, const fs::path& path) {
  auto target = pfs::rewrite_target(path);
  if (!target)
    return std::unexpected(io_under(IoError::from(target.error()), morvel_error::WritingFile{std::string(role), path}));
  return std::move(*target);
}

Result<void> write_file(std::string_view role, const fs::path& path, std::string_view text) {
  // Written through a link like any file, but never into a device or FIFO.
  const fs::path target = TRY(rewrite_target(role, path));
  test_hold("checked");
  auto written = create_and_write(target, text);
  if (!written)
    return std::unexpected(io_under(std::move(written).error(), morvel_error::WritingFile{std::string(role), path}));
  return {};
}

Result<void> write_file_atomic(std::string_view role, const fs::path& requested, std::string_view text) {
  auto fail = [&](IoError io) {
    return std::unexpected(io_under(std::move(io), morvel_error::WritingFile{std::string(role), requested}));
  };
  // Rewrite what a link points to, not the link: replacing the link by a
  // file would cut it off from where the user keeps the real file. Checked
  // before anything is created: only a regular file is ever replaced.
  fs::path path = TRY(rewrite_target(role, requested));
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  // A sibling, so that the rename stays within one file system. Created
  // exclusively: a clash (or a planted file or link) makes us draw again
  // rather than write through someone else's entry.
  // The temporary file is held from its creation until it is renamed, so
  // one nobody holds was left by a rewrite that was killed: it goes now.
  const std::string file_name = path.filename().native();
  auto left_over = [&](std::string_view name) { return is_rewrite_temp_name(name, file_name); };
  if (auto swept = platform::remove_unheld_files(dir, left_over, [](const pfs::Fd&) { return true; }); !swept)
    log::debug(UTILS_TARGET, "not looking for left-overs in {}: {}", display(dir), swept.error().message());
  fs::path tmp;
  auto created = raw::create_under_drawn_name([&](const std::string& name) {
    tmp = dir / fmt::format(".{}.{}.tmp", file_name, name);
    return platform::create_held(tmp);
  });
  if (!created) return fail(IoError::from(created.error()));
  pfs::Fd file = std::move(created->file);
  const pfs::Fd held = std::move(created->held);
  // Keep the permissions of the file being replaced.
  if (auto mode = pfs::permissions_of(path)) (void)pfs::set_permissions(file, *mode);

  auto written = write_flush_close(file, text);
  test_point();
  if (written) written = io(retry::with_retries(26, [&] { return pfs::rename(tmp, path); }));
  if (!written) {
    (void)pfs::remove_file(tmp);
    return fail(std::move(written).error());
  }
  // Make the rename itself durable; the new content is already in place, so
  // a failure here is only worth a note.
  if (auto flushed = sync_directory(dir); !flushed)
    log::debug(UTILS_TARGET, "could not flush directory {}: {}", display(dir), flushed.error().message());
  return {};
}

bool is_rewrite_temp_name(std::string_view name, std::string_view file_name) {
  constexpr std::string_view tail = ".tmp";
  const std::size_t head = 1 + file_name.size() + 1;
  return name.size() > head + tail.size() && name.starts_with('.') && name.substr(1).starts_with(file_name) &&
         name[head - 1] == '.' && name.ends_with(tail) &&
         raw::is_random_string(name.substr(head, name.size() - head - tail.size()));
}

Result<bool> ensure_dir_exists(std::string_view role, const fs::path& path) {
  if (utils::is_directory(path)) return false;
  log::event(log::Level::Debug, UTILS_TARGET, "creating directory", {{"name", std::string(role)}, {"path", display(path)}});
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(io_under(IoError::from(ec), morvel_error::CreatingDirectory{std::string(role), path}));
  return true;
}

Result<bool> ensure_home_dir_exists(std::string_view role, const fs::path& path) {
  if (utils::is_directory(path)) return false;
  log::event(log::Level::Debug, UTILS_TARGET, "creating directory", {{"name", std::string(role)}, {"path", display(path)}});
  auto made = pfs::make_dir(path);
  // Made by another process meanwhile.
  if (!made && made.error() == std::errc::file_exists && utils::is_directory(path)) return false;
  if (!made) return std::unexpected(io_under(IoError::from(made.error()), morvel_error::CreatingDirectory{std::string(role), path}));
  return true;
}

Result<void> remove_dir(std::string_view role, const fs::path& path) {
  log::event(log::Level::Debug, UTILS_TARGET, "removing directory", {{"name", std::string(role)}, {"path", display(path)}});
  auto r = raw::remove_tree(path);
  if (!r) return std::unexpected(io_under(std::move(r).error(), morvel_error::RemovingDirectory{std::string(role), path}));
  return {};
}

Result<void> remove_file(std::string_view role, const fs::path& path) {
  auto removed = retry::with_retries(10, [&] { return pfs::remove_file(path); });
  if (!removed)
    return std::unexpected(io_under(IoError::from(removed.error()), morvel_error::RemovingFile{std::string(role), path}));
  return {};
}

Result<bool> remove_dir_if_empty(std::string_view role, const fs::path& path) {
  auto removed = pfs::remove_empty_dir(path);
  if (removed) return true;
  const std::error_code& ec = removed.error();
  if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists || ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory)
    return false;
  return std::unexpected(io_under(IoError::from(ec), morvel_error::RemovingDirectory{std::string(role), path}));
}

Result<void> rename(std::string_view role, const fs::path& src, const fs::path& dest) {
  retry::Hooks hooks;
  hooks.on_transient_failure = [&](const std::error_code&) {
    log::info(UTILS_TARGET, "retrying renaming {} to {}", display(src), display(dest));
  };
  auto renamed = retry::with_retries(26, [&] { return pfs::rename(src, dest); }, hooks);
  if (!renamed)
    return std::unexpected(Error::from(
        MorvelError{morvel_error::RenamingFile{std::string(role), src, dest, IoError::from(renamed.error())}}));
  return {};
}

void delete_dir_contents(const fs::path& dir) {
  auto r = raw::remove_tree_contents(dir);
  if (!r && !r.error().is_not_found())
    log::warn(UTILS_TARGET, "unable to clean up {}: {}", display(dir), r.error().message());
}

void delete_dir_contents_in(const fs::path& home, const fs::path& dir) {
  fs::path relative = dir.lexically_normal().lexically_relative(home.lexically_normal());
  auto r = relative.empty() || *relative.begin() == ".." || relative == "."
               ? std::expected<void, IoError>(std::unexpected(IoError::from_errno(EINVAL)))
               : raw::remove_tree_contents_below(home, relative);
  if (!r) warn_unable_to_clean_up(home, dir, r.error());
}

void warn_unable_to_clean_up(const fs::path& home, const fs::path& dir, const IoError& e) {
  if (e.is_not_found()) return;
  log::warn(UTILS_TARGET, "unable to clean up {}: {}", display(dir),
            e.code == ELOOP || e.code == ENOTDIR || e.code == EINVAL ? std::string("it is not a folder inside ") + display(home)
                                                                     : e.message());
}

void say_waiting_for(std::string_view what) {
  log::info(UTILS_TARGET, "waiting for another morvel command to finish with '{}'", what);
}

fs::path canonicalize_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) {
    log::warn(UTILS_TARGET, "could not canonicalize path {}", display(path));
    return path;
  }
  return out;
}

std::string canonical_path_string(const fs::path& path) {
  return path_exists(path) ? display(canonicalize_path(path)) : display(path);
}

Result<bool> resolution_enters(const fs::path& path, const fs::path& entry) {
  auto fail = [&](std::error_code ec) {
    return std::unexpected(Error::from(IoError::from(ec)).context(fmt::format("could not resolve '{}'", display(path))));
  };
  const auto wanted = pfs::identity_of(entry, pfs::Links::NoFollow);
  if (!wanted) {
    if (wanted.error() == std::errc::no_such_file_or_directory) return false;
    return fail(wanted.error());
  }
  std::error_code ec;
  const fs::path whole = fs::absolute(path, ec);
  if (ec) return fail(ec);
  // The names still to take, the next one last; `at` is the folder reached
  // so far, with no link in it, so its parent is where ".." leads.
  const fs::path inside = whole.relative_path();
  std::vector<fs::path> names(inside.begin(), inside.end());
  std::ranges::reverse(names);
  fs::path at = whole.root_path();
  // As many links as the system itself follows in one lookup.
  constexpr int MAX_LINKS = 40;
  for (int links = 0; !names.empty();) {
    const fs::path name = std::move(names.back());
    names.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / name;
    const auto id = pfs::identity_of(next, pfs::Links::NoFollow);
    if (!id) {
      // A missing name, or a name below a file: the path leads nowhere.
      if (id.error() == std::errc::no_such_file_or_directory || id.error() == std::errc::not_a_directory) return false;
      return fail(id.error());
    }
    if (*id == *wanted) return true;
    if (pfs::kind_of(next, pfs::Links::NoFollow) != pfs::Kind::Symlink) {
      at = next;
      continue;
    }
    if (++links > MAX_LINKS) return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    auto target = pfs::read_link(next);
    if (!target) return fail(target.error());
    if (target->is_absolute()) at = target->root_path();
    const fs::path onward = target->relative_path();
    for (auto it = onward.end(); it != onward.begin();) names.push_back(*--it);
  }
  return false;
}

Result<fs::path> current_exe() {
  auto exe = pfs::current_exe();
  if (!exe) return std::unexpected(io_under(IoError::from(exe.error()), morvel_error::LocatingWorkingDir{}));
  return std::move(*exe);
}

bool is_directory(const fs::path& path) { return pfs::kind_of(path, pfs::Links::Follow) == pfs::Kind::Directory; }
bool is_file(const fs::path& path) { return pfs::kind_of(path, pfs::Links::Follow) == pfs::Kind::Regular; }
bool path_exists(const fs::path& path) { return pfs::kind_of(path, pfs::Links::Follow).has_value(); }
bool entry_exists(const fs::path& path) { return pfs::kind_of(path, pfs::Links::NoFollow).has_value(); }

namespace {
Result<bool> exists_or(const fs::path& path, auto read_error) {
  auto kind = pfs::kind_of(path, pfs::Links::Follow);
  if (kind) return true;
  if (kind.error() == std::errc::no_such_file_or_directory) return false;
  return std::unexpected(io_under(IoError::from(kind.error()), read_error()));
}
}  // namespace

Result<bool> file_exists(std::string_view role, const fs::path& path) {
  return exists_or(path, [&] { return morvel_error::ReadingFile{std::string(role), path}; });
}
Result<bool> dir_exists(std::string_view role, const fs::path& path) {
  return exists_or(path, [&] { return morvel_error::ReadingDirectory{std::string(role), path}; });
}

namespace raw {
namespace {
thread_local std::function<std::string()> t_name_source;

// Uniform in [0, n): the high word of x * n for a random 32-bit x; when the
// low word is close enough to 2^32 that rounding could bias it, the high word
// of y * n for a second 32-bit y is added to it and a carry raises the index.
std::uint32_t random_index(std::uint32_t n) {
  std::uint64_t bits = platform::random_u64();
  std::uint64_t m = (bits & 0xffffffffu) * n;
  auto index = static_cast<std::uint32_t>(m >> 32);
  auto low = static_cast<std::uint32_t>(m);
  if (low > static_cast<std::uint32_t>(0u - n)) {
    auto add = static_cast<std::uint32_t>(((bits >> 32) * n) >> 32);
    if (static_cast<std::uint32_t>(low + add) < low) ++index;
  }
  return index;
}
}  // namespace

constexpr std::string_view NAME_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t NAME_LENGTH = 16;

std::string random_string() {
  std::string out;
  out.reserve(NAME_LENGTH);
  for (std::size_t i = 0; i < NAME_LENGTH; ++i) out += NAME_ALPHABET[random_index(NAME_ALPHABET.size())];
  return out;
}

bool is_random_string(std::string_view text) {
  return text.size() == NAME_LENGTH && text.find_first_not_of(NAME_ALPHABET) == std::string_view::npos;
}

std::string draw_name() { return t_name_source ? t_name_source() : random_string(); }
}  // namespace raw

testing::ScopedNameSource::ScopedNameSource(std::function<std::string()> next)
    : m_previous(std::exchange(raw::t_name_source, std::move(next))) {}
testing::ScopedNameSource::~ScopedNameSource() { raw::t_name_source = std::move(m_previous); }

}  // namespace morvel::utils
