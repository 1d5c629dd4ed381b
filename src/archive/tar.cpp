/*
 * Reads a tar stream header by header: next() first skips whatever the caller left of the previous
 * entry, reads 512-byte headers, folds GNU long-name and pax extended headers into the header that
 * follows, and returns that entry; read() then serves its content. m_remaining and m_padding are
 * the state the two share: next() sets them from the entry's size, and read() and skip_rest()
 * count them down, so the stream stays block-aligned however much content the caller reads. Every
 * header's checksum is checked before any field is used.
 */
#include "archive/tar.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace morvel::archive {

namespace {

constexpr std::size_t BLOCK = 512;


// A fixed-width field up to its first NUL; a field filling its whole width has no terminator and
// is taken whole, e.g. a 100-byte name.
std::string_view field(const char* block, std::size_t at, std::size_t len) {
  std::string_view f(block + at, len);
  return f.substr(0, f.find('\0'));
}

// An octal number, leading and trailing blanks and NULs allowed.
std::optional<std::uint64_t> parse_octal(std::string_view f) {
  // Leading blanks, then digits, then only blanks: " 17 \0" gives 15, while "17x" and an all-blank
  // field give none.
  std::size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\0')) ++i;
  std::size_t end = i;
  while (end < f.size() && f[end] >= '0' && f[end] <= '7') ++end;
  if (end == i) return std::nullopt;
  for (std::size_t j = end; j < f.size(); ++j)
    if (f[j] != ' ' && f[j] != '\0') return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t j = i; j < end; ++j) {
    // Checked before shifting so the three-bit shift never drops a digit; a value needing more
    // than 64 bits is refused.
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    v = (v << 3) | static_cast<std::uint64_t>(f[j] - '0');
  }
  return v;
}

// Octal, or base-256 when the high bit of the first byte is set.
std::optional<std::uint64_t> parse_number(const char* block, std::size_t at, std::size_t len) {
  auto first = static_cast<unsigned char>(block[at]);
  if (first & 0x80) {
    if (first & 0x40) return std::nullopt;  // negative
    // Base-256 is big-endian over the first byte's low six bits and every later byte, e.g. a
    // 12-byte field 0x80 0 ... 0x01 0x00 gives 256.
    std::uint64_t v = first & 0x3f;
    for (std::size_t i = 1; i < len; ++i) {
      // Checked before shifting, so a value past 64 bits is refused rather than wrapped.
      if (v > (UINT64_MAX >> 8)) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(block[at + i]);
    }
    return v;
  }
  return parse_octal(std::string_view(block + at, len));
}

// The stored sum counts its own eight-byte field as spaces; the signed sum matches headers summed
// over signed bytes, which differ only when some byte is above 127.
bool checksum_ok(const char* block) {
  auto want = parse_octal(std::string_view(block + 148, 8));
  if (!want) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < BLOCK; ++i) {
    bool in_field = i >= 148 && i < 156;
    unsigned_sum += in_field ? ' ' : static_cast<unsigned char>(block[i]);
    signed_sum += in_field ? ' ' : static_cast<signed char>(block[i]);
  }
  return *want == unsigned_sum || static_cast<std::int64_t>(*want) == signed_sum;
}

EntryKind kind_of(std::uint8_t flag) {
  switch (flag) {
    // An old-style header with a NUL flag is a regular file.
    case '0': case '\0': return EntryKind::Regular;
    case '1': return EntryKind::Link;
    case '2': return EntryKind::Symlink;
    case '3': return EntryKind::Char;
    case '4': return EntryKind::Block;
    case '5': return EntryKind::Directory;
    case '6': return EntryKind::Fifo;
    case '7': return EntryKind::Continuous;
    case 'L': return EntryKind::GnuLongName;
    case 'K': return EntryKind::GnuLongLink;
    case 'S': return EntryKind::GnuSparse;
    case 'g': return EntryKind::XGlobalHeader;
    case 'x': return EntryKind::XHeader;
    default: return EntryKind::Other;
  }
}

// Only the two pax keys this reader applies; other keys are parsed and dropped.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

// Each record is "LEN key=value\n" with LEN counting the whole record: "13 path=a/bc\n" has len
// 13, space 2, so the record is the 9 bytes "path=a/bc".
Result<void> parse_pax(std::string_view data, PaxOverrides& out) {
  auto bad = [] { return std::unexpected(io("malformed pax extended header")); };
  while (!data.empty()) {
    std::size_t space = data.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 20) return bad();
    std::uint64_t len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return bad();
      len = len * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The length must cover more than its digits and space and end on a newline, so data[len - 1]
    // is the record's last byte.
    if (len <= space + 1 || len > data.size() || data[len - 1] != '\n') return bad();
    std::string_view record = data.substr(space + 1, len - space - 2);
    data.remove_prefix(len);
    std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) return bad();
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    if (key == "path") {
      out.path = std::string(value);
    } else if (key == "size") {
      if (value.empty() || value.size() > 20) return bad();
      std::uint64_t v = 0;
      for (char c : value) {
        // Decimal digits only; the bound check before each step refuses a value before it could
        // overflow.
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::unexpected(io("invalid size in pax header"));
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      out.size = v;
    }
  }
  return {};
}

}  // namespace

std::string kind_name(const TarEntry& e) {
  switch (e.kind) {
    case EntryKind::Regular: return "Regular";
    case EntryKind::Link: return "Link";
    case EntryKind::Symlink: return "Symlink";
    case EntryKind::Char: return "Char";
    case EntryKind::Block: return "Block";
    case EntryKind::Directory: return "Directory";
    case EntryKind::Fifo: return "Fifo";
    case EntryKind::Continuous: return "Continuous";
    case EntryKind::GnuLongName: return "GNULongName";
    case EntryKind::GnuLongLink: return "GNULongLink";
    case EntryKind::GnuSparse: return "GNUSparse";
    case EntryKind::XGlobalHeader: return "XGlobalHeader";
    case EntryKind::XHeader: return "XHeader";
    case EntryKind::Other: break;
  }
  // type_flag is a byte, formatted as its number.
  return fmt::format("__Nonexhaustive({})", e.type_flag);
}

// Zero bytes is a clean end of stream; a partial block is a cut header.
Result<bool> TarReader::read_block(char* block) {
  TRY_ASSIGN(std::size_t n, read_full(m_src, std::span<char>(block, BLOCK)));
  if (n == 0) return false;
  if (n < BLOCK) return std::unexpected(io("unexpected end of file in tar header"));
  return true;
}

// Discards unread content and padding through a sink of at most 64 KiB, smaller for small
// remainders: 100 bytes left plus 412 of padding uses a 512-byte sink.
Result<void> TarReader::skip_rest() {
  std::uint64_t left = m_remaining + m_padding;
  m_remaining = m_padding = 0;
  std::vector<char> sink(std::min<std::uint64_t>(left, 1 << 16));
  while (left > 0) {
    TRY_ASSIGN(std::size_t n, m_src.read(std::span<char>(sink.data(), std::min<std::uint64_t>(left, sink.size()))));
    if (n == 0) return std::unexpected(io("unexpected end of file in tar entry"));
    left -= n;
  }
  return {};
}

// Reads a long name or pax body whole, then lets skip_rest discard its padding so the next header
// starts on a block: a 700-byte body is followed by 324 padding bytes.
Result<std::string> TarReader::read_meta(std::uint64_t size) {
  if (size > MAX_META_SIZE) return std::unexpected(io("tar extended header is too large"));
  std::string data(size, '\0');
  TRY_ASSIGN(std::size_t n, read_full(m_src, std::span<char>(data.data(), data.size())));
  if (n < size) return std::unexpected(io("unexpected end of file in tar entry"));
  m_remaining = 0;
  m_padding = (BLOCK - size % BLOCK) % BLOCK;
  TRY(skip_rest());
  return data;
}

Result<std::optional<TarEntry>> TarReader::next() {
  if (m_ended) return std::optional<TarEntry>();
  // Skipping first keeps the stream aligned whether the caller read all, part or none of the
  // previous entry.
  TRY(skip_rest());
  PaxOverrides pax;
  std::optional<std::string> long_name;
  std::array<char, BLOCK> block{};
  while (true) {
    TRY_ASSIGN(bool got, read_block(block.data()));
    if (!got || std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) {
      // An extended header with no entry after it would otherwise be dropped without notice.
      if (long_name || pax.path || pax.size) return std::unexpected(io("tar archive ends after an extended header"));
      m_ended = true;
      return std::optional<TarEntry>();
    }
    if (!checksum_ok(block.data())) return std::unexpected(io("archive header checksum mismatch"));
    auto flag = static_cast<std::uint8_t>(block[156]);
    auto size = parse_number(block.data(), 124, 12);
    if (!size) return std::unexpected(io("invalid size field in tar header"));
    // Metadata entries are consumed here and the loop goes on to the header they describe; several
    // may precede one entry.
    if (flag == 'L' || flag == 'K' || flag == 'x') {
      TRY_ASSIGN(std::string meta, read_meta(*size));
      if (flag == 'L') long_name = meta.substr(0, meta.find('\0'));
      else if (flag == 'x') TRY(parse_pax(meta, pax));
      continue;
    }
    TarEntry e;
    e.type_flag = flag;
    e.kind = kind_of(flag);
    e.size = pax.size.value_or(*size);
    // Only the permission bits are kept; a field that is not octal leaves mode empty.
    if (auto m = parse_octal(std::string_view(block.data() + 100, 8))) e.mode = static_cast<std::uint32_t>(*m & 07777);
    // A pax path wins over a GNU long name, which wins over the header's own name fields.
    if (pax.path) {
      e.path = *pax.path;
    } else if (long_name) {
      e.path = *long_name;
    } else {
      std::string_view name = field(block.data(), 0, 100);
      // The prefix field is read only when the magic is "ustar" with its NUL, as POSIX ustar
      // headers carry it.
      bool posix_ustar = std::string_view(block.data() + 257, 6) == std::string_view("ustar\0", 6);
      std::string_view prefix = posix_ustar ? field(block.data(), 345, 155) : std::string_view();
      e.path = prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
    }
    m_remaining = e.size;
    // Content is padded to the next 512-byte boundary: size 1000 gives 24 bytes of padding, size 0
    // none.
    m_padding = (BLOCK - e.size % BLOCK) % BLOCK;
    return std::optional<TarEntry>(std::move(e));
  }
}

Result<std::size_t> TarReader::read(std::span<char> buf) {
  if (m_remaining == 0 || buf.empty()) return 0;
  // Never asks for more than the entry holds, so padding and the next header stay for skip_rest
  // and next().
  auto want = std::min<std::uint64_t>(buf.size(), m_remaining);
  TRY_ASSIGN(std::size_t n, m_src.read(buf.first(want)));
  if (n == 0) return std::unexpected(io("unexpected end of file in tar entry"));
  m_remaining -= n;
  return n;
}

}  // namespace morvel::archive
