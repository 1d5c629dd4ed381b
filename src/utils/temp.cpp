#include "utils/temp.hpp"

#include <new>

#include "errors/debug_text.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/fs.hpp"
#include "utils/remove_tree.hpp"
#include "utils/utils.hpp"

namespace morvel::utils::temp {
namespace {

constexpr std::string_view TEMP_TARGET = "morvel::dist::temp";

namespace pfs = platform::fs;
using text::display;

Error creating(const std::error_code& ec, CreatingError::Kind kind, const fs::path& path) {
  return Error::from(IoError::from(ec)).context(CreatingError{kind, path});
}

// Both run in destructors: memory that has run out leaves the item behind
// (as a killed process would) rather than end the process.
void drop_dir(const fs::path& path) try {
  if (path.empty() || pfs::kind_of(path, pfs::Links::NoFollow) != pfs::Kind::Directory) return;
  auto r = utils::raw::remove_tree(path);
  if (r) log::event(log::Level::Debug, TEMP_TARGET, "deleted temp directory", {{"path", display(path)}});
  else log::warn(TEMP_TARGET, "could not delete temp directory {} ({})", display(path), r.error().message());
} catch (const std::bad_alloc&) {
}

void drop_file(const fs::path& path) try {
  if (path.empty()) return;
  // A directory or a link now at the path is not ours to delete.
  auto kind = pfs::kind_of(path, pfs::Links::NoFollow);
  if (!kind || *kind == pfs::Kind::Directory || *kind == pfs::Kind::Symlink) return;
  if (auto removed = pfs::remove_file(path))
    log::event(log::Level::Debug, TEMP_TARGET, "deleted temp file", {{"path", display(path)}});
  else
    log::warn(TEMP_TARGET, "could not delete temp file {} ({})", display(path), IoError::from(removed.error()).message());
} catch (const std::bad_alloc&) {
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
  log::event(log::Level::Debug, TEMP_TARGET, "creating temp root", {{"path", display(m_root_directory)}});
  std::error_code ec;
  fs::create_directories(m_root_directory, ec);
  if (ec) return std::unexpected(creating(ec, CreatingError::Kind::Root, m_root_directory));
  return {};
}

// Names are claimed by the creating call itself (mkdir, or open with
// O_EXCL): an entry already at the drawn path is never touched, and two
// creators cannot end up owning the same item.
Result<Dir> Context::new_directory() const {
  TRY(create_root());
  for (int draw = 1;; ++draw) {
    fs::path path = m_root_directory / (utils::raw::draw_name() + "_dir");
    log::event(log::Level::Debug, TEMP_TARGET, "creating directory", {{"name", "temp"}, {"path", display(path)}});
    auto made = pfs::make_dir(path);
    if (made) return Dir(std::move(path));
    if (made.error() != std::errc::file_exists || draw >= utils::raw::MAX_NAME_DRAWS)
      return std::unexpected(creating(made.error(), CreatingError::Kind::Directory, path));
  }
}

Result<File> Context::new_file(std::string_view suffix) const {
  TRY(create_root());
  for (int draw = 1;; ++draw) {
    fs::path path = m_root_directory / (utils::raw::draw_name() + "_file" + std::string(suffix));
    log::event(log::Level::Debug, TEMP_TARGET, "creating temp file", {{"path", display(path)}});
    auto created = pfs::create_new(path);
    if (created) return File(std::move(path));
    if (created.error() != std::errc::file_exists || draw >= utils::raw::MAX_NAME_DRAWS)
      return std::unexpected(creating(created.error(), CreatingError::Kind::File, path));
  }
}

}  // namespace morvel::utils::temp
