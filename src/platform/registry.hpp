#pragma once
// The per-user settings store: keys holding named, typed values, where an
// installation records the user's `PATH` entry and its uninstall entry.
//
// Windows keeps these in the user's registry hive. Other platforms have no
// such store, so this one keeps them in one small file in the user's home
// folder (see `STORE_FILE_NAME`). Every change rewrites the whole file: the
// new text goes to a sibling temporary file readable by the owner only, is
// flushed and renamed over the old one, so a crash leaves the old or the new
// store, never a mix. A store that cannot be read back (hand-edited into
// another shape, too large, not UTF-8) is an error and is never overwritten.
//
// Processes change the store at once (an installation, an uninstall, the
// self update's version): every change reads the whole file and writes it
// back, so each holds the lock file beside the store (`lock_path`) from its
// read to its write, and none is lost. A caller that reads and then changes
// the store over several calls holds `lock_changes` across them; the calls
// inside share the hold of their thread. The lock file is made when missing
// and otherwise only locked: never written, truncated or removed, so a file
// of the user's under its name keeps its content.
//
// Key paths are texts with '\' between the levels, as on Windows; a key
// holds values and, through longer paths, subkeys. Failures are the
// operating system's error codes: a missing key or value is
// `std::errc::no_such_file_or_directory`, a value of another type than asked
// for `std::errc::invalid_argument`, a store file that does not read back
// `std::errc::bad_message`, text that is not UTF-8 `illegal_byte_sequence`,
// and a store "file" (or the end of the link it is) that is no regular file
// (a folder, a FIFO, a link to a device) `fs::not_a_regular_file()`: such a
// store cannot even be opened.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_lock.hpp"

namespace morvel::platform::registry {

template <class T>
using SysResult = std::expected<T, std::error_code>;

// The store's file name inside the user's home folder.
inline constexpr std::string_view STORE_FILE_NAME = ".user-registry.toml";
// The largest store file that is read; a bigger one is refused
// (`std::errc::file_too_large`) rather than read into memory.
inline constexpr std::size_t MAX_STORE_BYTES = 1 << 20;

// The kinds of values, as the Windows registry types them: a text, a text
// whose %VARIABLES% a reader would expand, a 32-bit number, a list of texts.
enum class ValueType { String, ExpandString, Dword, MultiString };

struct Value {
  ValueType type = ValueType::String;
  std::string text;                  // String, ExpandString
  std::uint32_t number = 0;          // Dword
  std::vector<std::string> list;     // MultiString

  static Value string(std::string t) { return {ValueType::String, std::move(t), 0, {}}; }
  static Value expand_string(std::string t) { return {ValueType::ExpandString, std::move(t), 0, {}}; }
  static Value dword(std::uint32_t n) { return {ValueType::Dword, {}, n, {}}; }
  static Value multi_string(std::vector<std::string> l) { return {ValueType::MultiString, {}, 0, std::move(l)}; }
  bool is_text() const { return type == ValueType::String || type == ValueType::ExpandString; }
  bool operator==(const Value&) const = default;
};

// The whole content: key path -> value name -> value, in name order.
using Keys = std::map<std::string, std::map<std::string, Value>, std::less<>>;

// The store kept in `file`. Each call reads the file afresh; each change
// writes it back whole before returning.
class Store {
 public:
  explicit Store(std::filesystem::path file) : m_file(std::move(file)) {}
  const std::filesystem::path& file() const { return m_file; }

  // Opens the store's file for reading and closes it again, as opening a key
  // would: a missing file opens (as an empty store).
  SysResult<void> open() const;

  SysResult<Value> get(std::string_view key, std::string_view name) const;
  // A text value (String or ExpandString); another type is invalid_argument.
  SysResult<std::string> get_text(std::string_view key, std::string_view name) const;
  // Creates the key when missing, as opening a key for writing does.
  SysResult<void> create_key(std::string_view key);
  // Creates the key when missing and sets the value.
  SysResult<void> set(std::string_view key, std::string_view name, const Value& value);
  // A missing value (or key) is no_such_file_or_directory.
  SysResult<void> remove_value(std::string_view key, std::string_view name);
  // Removes the key with its values and subkeys; a missing key is
  // no_such_file_or_directory.
  SysResult<void> remove_tree(std::string_view key);
  // Everything in the store (empty when the file does not exist).
  SysResult<Keys> read_all() const;

  // The store's lock file: its file's name with ".lock".
  std::filesystem::path lock_path() const;
  // Waits for the lock that every change holds (shared at once with this
  // thread's own hold), calling `on_wait` when the wait begins. Anything but
  // a regular file at the lock's name (a FIFO, a folder, a link) is an
  // error, never waited on.
  SysResult<ReentrantFileLock> lock_changes(const WaitNotice& on_wait = {}) const;

 private:
  SysResult<void> write_all(const Keys& keys);

  std::filesystem::path m_file;
};

// The store's file format, exposed for tests: `parse_store` reads what
// `format_store` writes, and refuses anything else with bad_message.
std::string format_store(const Keys& keys);
SysResult<Keys> parse_store(std::string_view text);

}  // namespace morvel::platform::registry
