#include "download/file_url.hpp"

#include <cstdio>
#include <memory>

#include "errors/download_error.hpp"
#include "platform/fs.hpp"

namespace morvel::download::detail {

Result<void> read_file_url(const Url& url, std::uint64_t resume_from, const EventCallback& callback,
                           const utils::Cancel* cancel) {
  const auto path = url.to_file_path();
  if (!path) return std::unexpected(Error::from(DownloadError(download_error::Message{fmt::format("bogus file url: '{}'", url.redacted())})));
  // Only a regular file, and not through a link: a FIFO would block, a
  // directory has no bytes to give.
  namespace pfs = platform::fs;
  if (pfs::kind_of(*path, pfs::Links::NoFollow) != pfs::Kind::Regular)
    return std::unexpected(Error::from(DownloadError(download_error::FileNotFound{})));
  std::FILE* f = std::fopen(path->c_str(), "rbe");
  if (!f) return std::unexpected(Error::from(IoError::last()).context("unable to open downloaded file"));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  // The file's size takes the place of a server's Content-Length: the
  // progress line shows how much there is, and the installed size after it.
  if (::fseeko(f, 0, SEEK_END) != 0) return std::unexpected(Error::from(IoError::last()));
  const off_t size = ::ftello(f);
  if (size < 0) return std::unexpected(Error::from(IoError::last()));
  TRY(callback(ev::ContentLengthReceived{static_cast<std::uint64_t>(size)}));
  if (::fseeko(f, static_cast<off_t>(resume_from), SEEK_SET) != 0) return std::unexpected(Error::from(IoError::last()));
  // Not zero-filled: the reads fill it, and a small file (a hash companion)
  // then touches one page of it instead of sixteen.
  constexpr std::size_t BLOCK = 65536;
  const auto buf = std::make_unique_for_overwrite<std::byte[]>(BLOCK);
  for (;;) {
    const std::size_t n = std::fread(buf.get(), 1, BLOCK, f);
    if (cancel) TRY(cancel->check());
    if (n > 0) TRY(callback(ev::DataReceived{std::span<const std::byte>(buf.get(), n)}));
    if (n < BLOCK) {
      if (std::ferror(f)) return std::unexpected(Error::from(IoError::last()));
      return {};
    }
  }
}

}  // namespace morvel::download::detail
