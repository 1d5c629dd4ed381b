#pragma once
// A tar reader for component archives: entries in archive order, one pass,
// no seeking.
//
// Format: 512-byte headers, each followed by its content padded to 512
// bytes; two zero blocks (or the end of the stream right after one, or
// instead of a header) end the archive. Understood: ustar names with their
// prefix field, GNU long names ('L', the long link name 'K' is read and
// dropped), pax extended headers ('x': the "path" and "size" records apply
// to the next entry), sizes in octal or base-256. Header checksums are
// verified. Every other type flag is reported as the entry's kind for the
// caller to refuse ('g' global headers included). Names are raw bytes;
// checking them is the caller's business. Long names and extended headers
// are held in memory, so they are limited to 1 MiB.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/source.hpp"

namespace morvel::archive {

enum class EntryKind {
  Regular, Link, Symlink, Char, Block, Directory, Fifo, Continuous,
  GnuLongName, GnuLongLink, GnuSparse, XGlobalHeader, XHeader, Other
};

struct TarEntry {
  std::string path;  // as the archive gives it
  EntryKind kind = EntryKind::Regular;
  std::uint8_t type_flag = '0';
  std::optional<std::uint32_t> mode;  // none when the field is not octal
  std::uint64_t size = 0;
};

// "Regular", "Symlink", ... and "__Nonexhaustive(98)" for an unknown flag.
std::string kind_name(const TarEntry& e);

class TarReader final : public ByteSource {
 public:
  explicit TarReader(ByteSource& src) : m_src(src) {}

  // The next entry, or none at the end of the archive. Content the caller
  // did not read is skipped first.
  Result<std::optional<TarEntry>> next();
  // The current entry's content, up to its size.
  Result<std::size_t> read(std::span<char> buf) override;

  static constexpr std::size_t MAX_META_SIZE = 1 << 20;

 private:
  Result<void> skip_rest();
  Result<bool> read_block(char* block);  // false at a clean end of stream
  Result<std::string> read_meta(std::uint64_t size);

  ByteSource& m_src;
  std::uint64_t m_remaining = 0;  // content left in the current entry
  std::uint64_t m_padding = 0;    // padding after it
  bool m_ended = false;
};

}  // namespace morvel::archive
