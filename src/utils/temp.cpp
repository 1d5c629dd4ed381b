#include "utils/temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors/debug_text.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "utils/remove_tree.hpp"
#include "utils/utils.hpp"

namespace morvel::temp {
namespace {

constexpr std::string_view TARGET = "morvel::dist::temp";

using text::display;

// A clash of 16 random characters is all but impossible; a file system that
// keeps answering "exists" is broken, and we stop rather than spin.
constexpr int MAX_NAME_DRAWS = 100;

thread_local std::function<std::string()> t_name_source;

std::string random_name() { return t_name_source ? t_name_source() : utils::raw::random_string(); }

Error creating(IoError io, CreatingError::Kind kind, const fs::path& path) {
  return Error::from(std::move(io)).context(CreatingError{kind, path});
}

void drop_dir(const fs::path& path) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  auto r = utils::raw::remove_tree(path);
  if (r) log::event(log::Level::Debug, TARGET, "deleted temp directory", {{"path", display(path)}});
  else log::warn(TARGET, "could not delete temp directory {} ({})", display(path), r.error().message());
}

void drop_file(const fs::path& path) {
  struct stat st;
  // A directory or a link now at the path is not ours to delete.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return;
  if (::unlink(path.c_str()) == 0) {
    log::event(log::Level::Debug, TARGET, "deleted temp file", {{"path", display(path)}});
  } else {
    IoError io = IoError::last();
    log::warn(TARGET, "could not delete temp file {} ({})", display(path), io.message());
  }
}

}  // namespace

std::string CreatingError::message() const {
  switch (kind) {
    case Kind::Root: return fmt::format("could not create temp root {}", display(path));
    case Kind::File: return fmt::format("could not create temp file {}", display(path));
    case Kind::Directory: return fmt::format("could not create temp directory {}", display(path));
  }
  return {};
}

std::string CreatingError::debug() const {
  const char* name = kind == Kind::Root ? "Root" : kind == Kind::File ? "File" : "Directory";
  return dbg::tuple(name, {dbg::path(path)}).render();
}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    drop_dir(m_path);
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}
Dir::~Dir() { drop_dir(m_path); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    drop_file(m_path);
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}
File::~File() { drop_file(m_path); }

// Made on every use, so that a root removed by anyone since is made again.
Result<void> Context::create_root() const {
  if (utils::is_directory(m_root_directory)) return {};
  log::event(log::Level::Debug, TARGET, "creating temp root", {{"path", display(m_root_directory)}});
  std::error_code ec;
  fs::create_directories(m_root_directory, ec);
  if (ec) return std::unexpected(creating(IoError::from(ec), CreatingError::Kind::Root, m_root_directory));
  return {};
}

// Names are claimed by the creating call itself (mkdir, or open with
// O_EXCL): an entry already at the drawn path is never touched, and two
// creators cannot end up owning the same item.
Result<Dir> Context::new_directory() const {
  TRY(create_root());
  for (int draw = 1;; ++draw) {
    fs::path path = m_root_directory / (random_name() + "_dir");
    log::event(log::Level::Debug, TARGET, "creating directory", {{"name", "temp"}, {"path", display(path)}});
    if (::mkdir(path.c_str(), 0777) == 0) return Dir(std::move(path));
    if (errno != EEXIST || draw >= MAX_NAME_DRAWS)
      return std::unexpected(creating(IoError::last(), CreatingError::Kind::Directory, path));
  }
}

Result<File> Context::new_file(std::string_view suffix) const {
  TRY(create_root());
  for (int draw = 1;; ++draw) {
    fs::path path = m_root_directory / (random_name() + "_file" + std::string(suffix));
    log::event(log::Level::Debug, TARGET, "creating temp file", {{"path", display(path)}});
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return File(std::move(path));
    }
    if (errno != EEXIST || draw >= MAX_NAME_DRAWS)
      return std::unexpected(creating(IoError::last(), CreatingError::Kind::File, path));
  }
}

testing::ScopedNameSource::ScopedNameSource(std::function<std::string()> next)
    : m_previous(std::exchange(t_name_source, std::move(next))) {}
testing::ScopedNameSource::~ScopedNameSource() { t_name_source = std::move(m_previous); }

}  // namespace morvel::temp
