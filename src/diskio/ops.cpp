/*
 * Carries out items on disk through the platform calls. Each step runs in a timing trace scope
 * that, like the path text it records, is only built when the trace is on. OpenFile owns one
 * descriptor and closes it on destruction if it is still open. write_whole_file and
 * write_chunked_file create the file through OpenFile, write to it and end with an explicit close,
 * whose result becomes theirs.
 */
#include "diskio/ops.hpp"

#include "log/timing.hpp"
#include "platform/file_write.hpp"

namespace morvel::diskio {

namespace timing = log::timing;

namespace {

// A trace scope whose arguments are only built when the trace is on.
struct TraceScope {
  std::optional<timing::Scope> scope;
  TraceScope(const char* name, const std::string& path, const char* key = "name",
             std::optional<std::uint64_t> len = std::nullopt) {
    // With the trace off the scope stays empty and no arguments are built.
    if (!timing::is_on()) return;
    std::vector<timing::Arg> args{{key, path}};
    if (len) args.push_back({"len", *len});
    scope.emplace(name, std::move(args));
  }
};

}  // namespace

std::expected<OpenFile, IoError> OpenFile::create(const std::filesystem::path& path, std::uint32_t mode) {
  std::string name = timing::is_on() ? path.string() : std::string();
  TraceScope t("creat", name);
  int fd = platform::create_file(path.c_str(), mode);
  // The platform call returns a negated errno on failure.
  if (fd < 0) return std::unexpected(IoError::from_errno(-fd));
  return OpenFile(fd, std::move(name));
}

OpenFile::~OpenFile() {
  if (m_fd >= 0) (void)platform::close_fd(m_fd);
}

IoResult OpenFile::write_all(std::span<const char> bytes, const char* scope) {
  TraceScope t(scope, m_name, "name", bytes.size());
  // The platform call returns zero on success or an errno.
  if (int e = platform::write_all(m_fd, bytes)) return std::unexpected(IoError::from_errno(e));
  return {};
}

IoResult OpenFile::close() {
  TraceScope t("close", m_name, "name:");
  // The descriptor is set to -1 before closing, so the destructor never closes it a second time,
  // even when close fails.
  int e = platform::close_fd(std::exchange(m_fd, -1));
  if (e) return std::unexpected(IoError::from_errno(e));
  return {};
}

IoResult perform_dir(const std::filesystem::path& path, std::uint32_t mode) {
  TraceScope t("create_dir", timing::is_on() ? path.string() : std::string());
  if (int e = platform::make_dir(path.c_str(), mode | 0700)) return std::unexpected(IoError::from_errno(e));
  return {};
}

IoResult write_whole_file(const std::filesystem::path& path, std::span<const char> contents, std::uint32_t mode) {
  // On any error after creation, the file's destructor closes the descriptor.
  OpenFile file = TRY_TYPED(OpenFile::create(path, mode));
  TRY_TYPED(file.write_all(contents, "write"));
  return file.close();
}

IoResult write_chunked_file(const std::filesystem::path& path, const std::function<std::optional<IoBuffer>()>& next,
                            std::uint32_t mode,
                            const std::function<void(std::uint64_t, std::optional<std::size_t>)>& report_chunk) {
  OpenFile file = TRY_TYPED(OpenFile::create(path, mode));
  while (true) {
    std::optional<IoBuffer> chunk = next();
    if (!chunk)
      return std::unexpected(IoError::other("the chunk stream ended before the end of the file"));
    // The size class is read before release, so the client can account this buffer back.
    auto bucket = chunk->bucket();
    if (chunk->empty()) {
      TraceScope t("EOF_chunk", timing::is_on() ? path.string() : std::string(), "name", std::uint64_t{0});
      chunk->release();
      // The end marker is reported with length 0 and its size class, so the client can account its
      // buffer back too.
      report_chunk(0, bucket);
      break;
    }
    auto w = file.write_all(chunk->data(), "write_segment");
    // The length is read before release, which sets the size to zero.
    std::uint64_t len = chunk->size();
    chunk->release();
    // A failed write returns without reporting its length; the destructor then closes the file.
    if (!w) return w;
    report_chunk(len, bucket);
  }
  return file.close();
}

}  // namespace morvel::diskio
