#include "settings/settings_file.hpp"

#include <system_error>

#include "errors/constructors.hpp"
#include "errors/morvel_error.hpp"
#include "platform/file_lock.hpp"
#include "errors/debug_text.hpp"
#include "errors/text.hpp"
#include "utils/utils.hpp"

namespace morvel::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view ROLE = "settings";

Error reading_error(const fs::path& path, IoError io) {
  return Error::from(std::move(io)).context(MorvelError{me::ReadingFile{std::string(ROLE), path}});
}

Error writing_error(const fs::path& path, IoError io) {
  return Error::from(std::move(io)).context(MorvelError{me::WritingFile{std::string(ROLE), path}});
}

}  // namespace

void SettingsFile::borrow_conflict() {
  std::fputs("internal error: overlapping access to the settings\n", stderr);
  std::abort();
}

Result<void> SettingsFile::read() {
  if (m_cache) return {};
  if (m_borrow < 0) borrow_conflict();

  // No file (or something that is not one) stands for the defaults; nothing
  // is created here.
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(m_path, ec)) || ec) {
    m_cache = Settings{};
    return {};
  }

  std::string text;
  {
    // Writers hold the exclusive lock while they replace the file.
    auto file = platform::LockedFile::open(m_path, platform::LockMode::Shared);
    if (!file) return std::unexpected(reading_error(m_path, IoError::from(file.error())));
    auto content = file->read_to_end();
    if (!content) return std::unexpected(reading_error(m_path, IoError::from(content.error())));
    text = std::move(*content);
  }
  if (!::morvel::text::is_valid_utf8(text))
    return std::unexpected(reading_error(m_path, IoError::other("stream did not contain valid UTF-8")));

  auto settings = Settings::parse(text);
  if (!settings)
    return std::unexpected(errors::error_with_morvel_context(
        errors::toml_error_with_static_context(settings.error(), "error parsing settings"),
        MorvelError{me::ParsingFile{std::string(ROLE), m_path}}));
  m_cache = std::move(*settings);
  return {};
}

Result<void> SettingsFile::write() {
  std::string text;
  {
    Borrow shared(m_borrow, +1);
    text = m_cache->stringify();
  }

  // The new content goes to a sibling file that is renamed over the old one,
  // so a crash or a full disk leaves the old settings, never a truncated file.
  // A settings file that is a link is replaced where the link points.
  fs::path target = m_path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(m_path, ec))) {
    if (auto resolved = fs::canonical(m_path, ec); !ec) target = resolved;
  }
  // Held across the replacement: other writers wait for it. Readers need no
  // part in it (the rename shows them a whole file) and must not be able to
  // starve it, so it is a lock file of its own beside the settings.
  fs::path lock_path = target;
  lock_path += ".lock";
  auto lock = platform::LockedFile::lock_writers(lock_path);
  if (!lock) return std::unexpected(writing_error(m_path, IoError::from(lock.error())));
  return utils::write_file_atomic(ROLE, target, text);
}

std::string SettingsFile::debug() const {
  return dbg::record("SettingsFile",
                     {{"path", dbg::path(m_path)},
                      {"cache", dbg::option(m_cache, [](const Settings& s) { return dbg::raw(s.debug()); })}})
      .render();
}

}  // namespace morvel::settings
