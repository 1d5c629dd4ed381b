#include "distribution/component/download_reader.hpp"

#include <cerrno>

#include "errors/morvel_error.hpp"

namespace morvel::dist::component {

DownloadReader::DownloadReader(std::FILE* f) : m_file(f) {
  std::setvbuf(m_file, nullptr, _IOFBF, BUFFER_SIZE);
}

DownloadReader::~DownloadReader() {
  if (m_file) std::fclose(m_file);
}

Result<std::size_t> DownloadReader::read(std::span<char> buf) {
  errno = 0;
  std::size_t n = std::fread(buf.data(), 1, buf.size(), m_file);
  if (n < buf.size() && std::ferror(m_file)) return std::unexpected(Error::from(IoError::last()));
  return n;
}

Result<DownloadReader> open_download_reader(const std::filesystem::path& path) {
  // Only a regular file: opening a FIFO or a device would wait for a writer
  // that never comes, or read without end.
  std::error_code ec;
  auto type = std::filesystem::status(path, ec).type();
  if (!ec && type != std::filesystem::file_type::regular)
    return std::unexpected(Error::from(MorvelError{morvel_error::ReadingFile{"downloaded", path}}));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // The system's reason comes with it: "Too many open files" under a low
  // descriptor limit is the user's to mend.
  if (!f)
    return std::unexpected(
        Error::from(IoError::last()).context(MorvelError{morvel_error::ReadingFile{"downloaded", path}}));
  return DownloadReader(f);
}

}  // namespace morvel::dist::component
