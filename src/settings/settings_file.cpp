#include "settings/settings_file.hpp"

#include <system_error>

#include "errors/constructors.hpp"
#include "errors/morvel_error.hpp"
#include "platform/file_lock.hpp"
#include "platform/process_info.hpp"
#include "errors/debug_text.hpp"
#include "errors/text.hpp"
#include "utils/utils.hpp"

namespace morvel::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view ROLE = "settings";

}  // namespace

void SettingsFile::borrow_conflict() {
  platform::internal_error("morvel::settings", "overlapping access to the settings");
}

Result<void> SettingsFile::read() {
  if (m_cache) return {};
  if (m_borrow < 0) borrow_conflict();

  // Writers replace the file by rename and never write into it, so the
  // content read is always one writer's whole file: reading takes no lock.
  // The file is opened without looking first (every tool call reads it). No
  // file there (a link to nothing, a folder) stands for the defaults, and
  // nothing is created; anything else that cannot be read is an error, never
  // taken for the defaults: a run must not quietly go on without the user's
  // settings.
  auto text = TRY(utils::read_file_if_present(ROLE, m_path, SETTINGS_FILE_LIMIT));
  if (!text) {
    m_cache = Settings{};
    m_read_from_file = false;
    return {};
  }

  auto settings = Settings::parse(*text);
  if (!settings)
    return std::unexpected(errors::error_with_morvel_context(
        errors::toml_error_with_static_context(settings.error(), "error parsing settings"),
        MorvelError{morvel_error::ParsingFile{std::string(ROLE), m_path}}));
  m_cache = std::move(*settings);
  m_read_from_file = true;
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
  return utils::write_file_atomic(ROLE, m_path, text);
}

Result<platform::LockedFile> SettingsFile::lock_writers_and_reload() {
  // Writers serialise on a lock file of their own beside the settings:
  // readers need no part in it (the rename shows them a whole file) and must
  // not be able to starve it. A settings file that is a link is replaced
  // where the link points, so writers through any of its names share the
  // lock beside that file. What is there is checked before the lock file is
  // made: a folder, a FIFO or a device is refused with nothing created.
  fs::path lock_path = TRY(utils::rewrite_target(ROLE, m_path));
  lock_path += ".lock";
  auto lock = platform::LockedFile::lock_writers(lock_path, [&] { utils::say_waiting_for(text::display(m_path)); });
  // Named by the lock file: a FIFO or a folder there is not the settings.
  if (!lock)
    return std::unexpected(Error::from(IoError::from(lock.error()))
                               .context(MorvelError{morvel_error::ReadingFile{"settings lock", lock_path}}));
  m_cache.reset();
  TRY(read());
  return std::move(*lock);
}

std::string SettingsFile::debug() const {
  return dbg::record("SettingsFile",
                     {{"path", dbg::path(m_path)},
                      {"cache", dbg::option(m_cache, [](const Settings& s) { return dbg::raw(s.debug()); })}})
      .render();
}

}  // namespace morvel::settings
