#pragma once
// The settings file of one run: read at most once, on first access, into a
// cache; every change goes to the cache and the whole file is rewritten.
// A missing file stands for the default settings and is not created until a
// change is made. A folder at its place is read as no file too, but no
// change can be written there. Anything else that is not a readable regular
// file of at most SETTINGS_FILE_LIMIT bytes is an error naming it, for
// readers and writers alike.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>

#include "errors/error.hpp"
#include "platform/file_lock.hpp"
#include "settings/settings.hpp"

namespace morvel::settings {

// A settings file holds a few lines and one line per directory override.
// One larger than this is refused (an error naming it) before it is read:
// every tool call reads the file, and a huge or sparse one would make each
// of them read gigabytes.
inline constexpr std::uint64_t SETTINGS_FILE_LIMIT = std::uint64_t{1} << 20;

class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path path) : m_path(std::move(path)) {}
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;
  SettingsFile(SettingsFile&&) = default;
  SettingsFile& operator=(SettingsFile&&) = default;

  const std::filesystem::path& path() const { return m_path; }

  // Loads the cache unless it is loaded already. A failed read leaves it
  // empty, so the next access tries again; the file is never changed.
  Result<void> read();
  // Whether the cache was loaded from a file (not the defaults of a missing
  // one): the folder that holds the settings exists then.
  bool read_from_file() const { return m_cache && m_read_from_file; }

  // Runs `action` on the cached settings and returns its result.
  template <class F>
  auto with(F&& action) -> Result<std::invoke_result_t<F&, const Settings&>> {
    using R = std::invoke_result_t<F&, const Settings&>;
    if (m_borrow < 0) borrow_conflict();
    TRY_TYPED(read());
    Borrow shared(m_borrow, +1);
    if constexpr (std::is_void_v<R>) {
      std::invoke(action, std::as_const(*m_cache));
      return {};
    } else {
      return std::invoke(action, std::as_const(*m_cache));
    }
  }

  // Runs `action` on the settings as the file holds them now, then rewrites
  // the file from them. Another run may have changed the file since this one
  // read it, so the file is read again under the writers' lock, which is
  // held until the new file is in place: two runs changing different
  // settings at once both keep their change.
  // The action runs only when the settings could be read, and the result is
  // returned only when the file was written. A failed write keeps the change
  // in the cache (later queries of the run see it) and returns the error.
  template <class F>
  auto with_mut(F&& action) -> Result<std::invoke_result_t<F&, Settings&>> {
    using R = std::invoke_result_t<F&, Settings&>;
    if (m_borrow != 0) borrow_conflict();
    // Held until the file is rewritten: no other writer reloads in between.
    auto writers = TRY_TYPED(lock_writers_and_reload());
    if constexpr (std::is_void_v<R>) {
      {
        Borrow exclusive(m_borrow, -1);
        std::invoke(action, *m_cache);
      }
      return write();
    } else {
      std::optional<R> result;
      {
        Borrow exclusive(m_borrow, -1);
        result.emplace(std::invoke(action, *m_cache));
      }
      TRY_TYPED(write());
      return std::move(*result);
    }
  }

  std::string debug() const;

 private:
  // Counts open views: > 0 shared ones, -1 the exclusive one.
  struct Borrow {
    Borrow(int& count, int delta) : m_count(count), m_delta(delta) { m_count += m_delta; }
    ~Borrow() { m_count -= m_delta; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    int& m_count;
    int m_delta;
  };
  // Overlapping views are a programming error, never a user's.
  [[noreturn]] static void borrow_conflict();

  // Replaces the file with the cached settings; the caller holds the
  // writers' lock.
  Result<void> write();
  // Takes the writers' lock and reloads the cache from the file.
  Result<platform::LockedFile> lock_writers_and_reload();

  std::filesystem::path m_path;
  std::optional<Settings> m_cache;
  bool m_read_from_file = false;  // the cache came from a file, not the defaults
  int m_borrow = 0;
};

}  // namespace morvel::settings
