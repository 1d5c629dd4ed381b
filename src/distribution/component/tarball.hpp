#pragma once
// Unpacking a compressed component archive (tar inside gzip, xz or zstd)
// into a temporary directory through the disk writer, giving the installer
// package found there.
//
// Each entry's path must be relative and made of plain names ('/' and '\'
// both separate; "..", a root, a drive prefix, NUL and control bytes are
// refused). Its first component, the archive's top directory, is dropped.
// Only regular files and directories are accepted. Permission bits: the
// owner's as given; group and others get the owner's read and execute bits
// and never write. Files above 16 MiB are written in 16 MiB chunks. A file
// is only written once its directory exists: items wait in a list under
// their directory until its creation completes; a directory the archive
// never lists is created (with a warning) before anything inside it. A
// directory listed twice keeps its first state and its waiting items.

#include <memory>

#include "archive/decoders.hpp"
#include "distribution/component/package.hpp"
#include "diskio/executor.hpp"

namespace morvel::dist::component {

inline constexpr std::size_t UNPACK_CHUNK_SIZE = 16777216;

struct TarballPackage {
  // Unpacks `stream` into `directory` (fresh and empty) with `executor`,
  // then reads the package there. On failure the directory is deleted.
  static Result<DirectoryPackage> unpack(std::unique_ptr<archive::ByteSource> stream, archive::Compression kind,
                                         utils::temp::Dir directory, std::unique_ptr<diskio::Executor> executor);
  // The same for a gzip stream.
  static Result<DirectoryPackage> new_gz(std::unique_ptr<archive::ByteSource> stream, utils::temp::Dir directory,
                                         std::unique_ptr<diskio::Executor> executor);
};

// The unpacking alone, into the existing empty directory `root`, which is
// left as it is whatever the outcome (the caller owns it).
Result<void> unpack_into(std::unique_ptr<archive::ByteSource> stream, archive::Compression kind,
                         const std::filesystem::path& root, std::unique_ptr<diskio::Executor> executor);

// The permission bits a created file or directory gets for a header mode.
std::uint32_t unpack_mode(std::uint32_t header_mode);

}  // namespace morvel::dist::component
