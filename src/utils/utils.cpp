#include "utils/utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/fd_io.hpp"
#include "platform/random.hpp"
#include "utils/remove_tree.hpp"
#include "utils/retry.hpp"

namespace morvel::utils {
namespace {

constexpr std::string_view TARGET = "morvel::utils";

using text::display;

Error io_under(IoError io, MorvelError context) { return Error::from(std::move(io)).context(std::move(context)); }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the close's own error (delayed write errors on
  // some file systems show up only here).
  int close() {
    int f = std::exchange(fd, -1);
    return ::close(f) == 0 ? 0 : errno;
  }
};

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes, flushes to disk and closes; 0 or the first error.
int write_flush_close(Fd& file, std::string_view text) {
  if (int err = write_all(file.fd, text)) return err;
  if (::fsync(file.fd) != 0) return errno;
  return file.close();
}

// The whole text of a regular file, or why it could not be had.
std::optional<IoError> read_text(const fs::path& path, std::string& out, int dir_fd = -1) {
  auto opened = platform::open_regular_file(path, dir_fd);
  if (!opened) {
    if (opened.error() == platform::NOT_A_REGULAR_FILE) return IoError::other("not a regular file");
    return IoError::from_errno(opened.error());
  }
  Fd file(*opened);
  if (int err = platform::read_to_end(file.fd, out)) return IoError::from_errno(err);
  if (!text::is_valid_utf8(out)) return IoError::other("stream did not contain valid UTF-8");
  return std::nullopt;
}
}  // namespace

Result<std::string> read_file(std::string_view role, const fs::path& path) {
  std::string out;
  if (auto io = read_text(path, out)) return std::unexpected(io_under(std::move(*io), me::ReadingFile{std::string(role), path}));
  return out;
}

std::optional<std::string> read_file_if_readable(const fs::path& path, int dir_fd) {
  std::string out;
  if (read_text(path, out, dir_fd)) return std::nullopt;
  return out;
}

Result<void> write_file(std::string_view role, const fs::path& path, std::string_view text) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  int err = file.fd < 0 ? errno : write_flush_close(file, text);
  if (err) return std::unexpected(io_under(IoError::from_errno(err), me::WritingFile{std::string(role), path}));
  return {};
}

Result<void> write_file_atomic(std::string_view role, const fs::path& requested, std::string_view text) {
  auto fail = [&](int err) {
    return std::unexpected(io_under(IoError::from_errno(err), me::WritingFile{std::string(role), requested}));
  };
  // Rewrite what a link points to, not the link: replacing the link by a
  // file would cut it off from where the user keeps the real file.
  fs::path path = requested;
  std::error_code ec;
  if (fs::is_symlink(requested, ec)) {
    fs::path real = fs::canonical(requested, ec);
    if (!ec) path = real;
  }
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  // A sibling, so that the rename stays within one file system. Created
  // exclusively: a clash (or a planted file or link) makes us draw again
  // rather than write through someone else's entry.
  fs::path tmp;
  Fd file;
  for (int tries = 0; file.fd < 0; ++tries) {
    tmp = dir / fmt::format(".{}.{}.tmp", path.filename().native(), raw::random_string());
    file.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0 && (errno != EEXIST || tries >= 100)) return fail(errno);
  }
  // Keep the permissions of the file being replaced.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) (void)::fchmod(file.fd, st.st_mode & 07777);

  int err = write_flush_close(file, text);
  if (!err) err = retry::with_retries(26, [&] { return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno; });
  if (err) {
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // Make the rename itself durable; the new content is already in place, so
  // a failure here is only worth a note.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0 || ::fsync(d.fd) != 0) {
    IoError io = IoError::last();
    log::debug(TARGET, "could not flush directory {}: {}", display(dir), io.message());
  }
  return {};
}

Result<bool> ensure_dir_exists(std::string_view role, const fs::path& path) {
  if (utils::is_directory(path)) return false;
  log::event(log::Level::Debug, TARGET, "creating directory", {{"name", std::string(role)}, {"path", display(path)}});
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(io_under(IoError::from(ec), me::CreatingDirectory{std::string(role), path}));
  return true;
}

Result<void> remove_dir(std::string_view role, const fs::path& path) {
  log::event(log::Level::Debug, TARGET, "removing directory", {{"name", std::string(role)}, {"path", display(path)}});
  auto r = raw::remove_tree(path);
  if (!r) return std::unexpected(io_under(std::move(r).error(), me::RemovingDirectory{std::string(role), path}));
  return {};
}

Result<void> remove_file(std::string_view role, const fs::path& path) {
  int err = retry::with_retries(10, [&] { return ::unlink(path.c_str()) == 0 ? 0 : errno; });
  if (err) return std::unexpected(io_under(IoError::from_errno(err), me::RemovingFile{std::string(role), path}));
  return {};
}

Result<void> rename(std::string_view role, const fs::path& src, const fs::path& dest) {
  retry::Hooks hooks;
  hooks.on_transient_failure = [&](int) { log::info(TARGET, "retrying renaming {} to {}", display(src), display(dest)); };
  int err = retry::with_retries(26, [&] { return ::rename(src.c_str(), dest.c_str()) == 0 ? 0 : errno; }, hooks);
  if (err)
    return std::unexpected(Error::from(MorvelError{me::RenamingFile{std::string(role), src, dest, IoError::from_errno(err)}}));
  return {};
}

void delete_dir_contents(const fs::path& dir) {
  auto r = raw::remove_tree_contents(dir);
  if (!r && !r.error().is_not_found())
    log::warn(TARGET, "unable to clean up {}: {}", display(dir), r.error().message());
}

void delete_dir_contents_in(const fs::path& home, const fs::path& dir) {
  fs::path relative = dir.lexically_normal().lexically_relative(home.lexically_normal());
  auto r = relative.empty() || *relative.begin() == ".." || relative == "."
               ? std::expected<void, IoError>(std::unexpected(IoError::from_errno(EINVAL)))
               : raw::remove_tree_contents_below(home, relative);
  if (!r && !r.error().is_not_found())
    log::warn(TARGET, "unable to clean up {}: {}", display(dir),
              r.error().code == ELOOP || r.error().code == ENOTDIR || r.error().code == EINVAL
                  ? std::string("it is not a folder inside ") + display(home)
                  : r.error().message());
}

fs::path canonicalize_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) {
    log::warn(TARGET, "could not canonicalize path {}", display(path));
    return path;
  }
  return out;
}

std::string canonical_path_string(const fs::path& path) {
  return path_exists(path) ? display(canonicalize_path(path)) : display(path);
}

Result<fs::path> current_exe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(io_under(IoError::from(ec), me::LocatingWorkingDir{}));
  return exe;
}

bool is_directory(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace raw {
namespace {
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

std::string random_string() {
  static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::string out;
  out.reserve(16);
  for (int i = 0; i < 16; ++i) out += ALPHABET[random_index(ALPHABET.size())];
  return out;
}
}  // namespace raw

}  // namespace morvel::utils
