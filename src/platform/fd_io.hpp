#pragma once
// Reading whole files through an open descriptor.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace morvel::platform {

// Owns a descriptor and closes it when dropped.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// Appends everything `fd` yields until end of file to `out`. Returns 0, or
// the errno of a failed read (the bytes read before it stay in `out`).
// Reads straight into the string, which grows as it fills: no large buffer
// on the stack, whose pages a short run would otherwise pay to touch.
int read_to_end(int fd, std::string& out);

// The error of `open_regular_file` for an entry that is not a regular file.
inline constexpr int NOT_A_REGULAR_FILE = -1;

// Opens `path` (relative to the directory `dir_fd`, or to the current folder
// when it is -1) for reading, following links, when it is a regular file;
// returns the descriptor (close-on-exec), an errno, or NOT_A_REGULAR_FILE.
// Files a project or an archive can plant may be FIFOs or links to devices:
// the open never waits for a writer, never takes a terminal, and the kind is
// checked on the opened descriptor, so nothing can be swapped in between.
std::expected<int, int> open_regular_file(const std::filesystem::path& path, int dir_fd = -1);

// Opens the directory `path` as a handle for `open_regular_file` (close-on-
// exec; it reads nothing itself). Returns the descriptor or an errno. A path
// longer than the system takes in one call is opened piece by piece, each
// piece relative to the one before, so any depth of folder can be reached.
std::expected<int, int> open_directory(const std::filesystem::path& path);

}  // namespace morvel::platform
