/*
 * Writes files through a C stdio stream with a fully buffered 8192-byte buffer. `open_with` opens
 * the stream and hands it to the private constructor, and moving transfers the stream, leaving the
 * source null. `write`, `flush` and `close` fail with EBADF on a moved-from or closed object.
 */
#include "distribution/component/output_file.hpp"

#include <cerrno>

namespace morvel::dist::component {

namespace {
constexpr std::size_t BUFFER_SIZE = 8192;

Result<OutputFile> open_with(const std::filesystem::path& path, const char* mode, auto make) {
  // Cleared so that `IoError::last` reports this call's error, not a stale one.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (!f) return std::unexpected(Error::from(IoError::last()));
  return make(f);
}
}  // namespace

OutputFile::OutputFile(std::FILE* f) : m_file(f) { std::setvbuf(m_file, nullptr, _IOFBF, BUFFER_SIZE); }

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
  // "x": O_EXCL, which also refuses to follow a link at the path.
  return open_with(path, "wbx", [](std::FILE* f) { return OutputFile(f); });
}

Result<OutputFile> OutputFile::open_truncate(const std::filesystem::path& path) {
  return open_with(path, "wb", [](std::FILE* f) { return OutputFile(f); });
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    // Any stream already held is closed first; its close error is lost.
    if (m_file) std::fclose(m_file);
    m_file = std::exchange(o.m_file, nullptr);
  }
  return *this;
}

OutputFile::~OutputFile() {
  // Errors here are lost; `close` reports them.
  if (m_file) std::fclose(m_file);
}

Result<void> OutputFile::write(std::string_view data) {
  if (!m_file) return std::unexpected(Error::from(IoError::from_errno(EBADF)));
  errno = 0;
  // A short write with errno still 0 falls back to a generic error.
  if (std::fwrite(data.data(), 1, data.size(), m_file) != data.size())
    return std::unexpected(Error::from(errno ? IoError::last() : IoError::other("failed to write whole buffer")));
  return {};
}

Result<void> OutputFile::flush() {
  if (!m_file) return std::unexpected(Error::from(IoError::from_errno(EBADF)));
  errno = 0;
  if (std::fflush(m_file) != 0) return std::unexpected(Error::from(IoError::last()));
  return {};
}

Result<void> OutputFile::close() {
  if (!m_file) return std::unexpected(Error::from(IoError::from_errno(EBADF)));
  errno = 0;
  // Nulled before `fclose`, so the object counts as closed even when closing fails.
  int rc = std::fclose(std::exchange(m_file, nullptr));
  if (rc != 0) return std::unexpected(Error::from(IoError::last()));
  return {};
}

}  // namespace morvel::dist::component
