/*
 * Serialises tar entries as 512-byte ustar header blocks, each followed by its content padded to a
 * block boundary, into one growing buffer. add can put a pax extended header or a GNU long-name
 * entry in front of the real entry. finish appends the two zero end blocks to a copy, so more
 * entries can still be added and finish called again. The compression helpers each encode in
 * memory in one go with zlib, liblzma or zstd, and throw on a library error.
 */
#include "support/tar_writer.hpp"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace morvel::test {

namespace {

std::string header(std::string_view name, char type, std::uint64_t size, std::uint32_t mode,
                   const std::optional<std::string>& raw_size) {
  std::string h(512, '\0');
  // Names longer than 100 bytes are cut to fit the field; a name of exactly 100 bytes has no
  // terminating NUL.
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  // put copies at most len bytes and never a terminator, so each field relies on the zero fill of
  // h.
  auto put = [&](std::size_t at, std::size_t len, std::string_view text) {
    std::memcpy(h.data() + at, text.data(), std::min(len, text.size()));
  };
  put(100, 8, fmt::format("{:07o}", mode));
  put(108, 8, "0000000");
  put(116, 8, "0000000");
  // raw_size is copied as given, up to 12 bytes, so the size field can disagree with the content
  // that is actually appended.
  if (raw_size) put(124, 12, *raw_size);
  else put(124, 12, fmt::format("{:011o}", size));
  put(136, 12, "00000000000");
  h[156] = type;
  put(257, 6, std::string_view("ustar\0", 6));
  put(263, 2, "00");
  // The checksum is summed with its own field set to eight spaces, which add 8 × 32 = 256. It is
  // then written as six octal digits and a NUL, and the space at 155 is kept.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, 8, fmt::format("{:06o}", sum));
  h[154] = '\0';
  return h;
}

// For example, a size of 700 gets (512 − 188) % 512 = 324 zeros and reaches 1024; a size of 1024
// gets none.
void pad(std::string& out) { out.append((512 - out.size() % 512) % 512, '\0'); }

void put_entry(std::string& out, std::string_view name, char type, std::string_view content, std::uint32_t mode,
               const std::optional<std::string>& raw_size) {
  out += header(name, type, content.size(), mode, raw_size);
  out += content;
  pad(out);
}

}  // namespace

TarWriter& TarWriter::add(Entry e) {
  std::string name = e.name;
  if (e.pax_path) {
    std::string record = " path=" + e.name + "\n";
    // The length counts its own digits.
    std::size_t len = record.size() + 1;
    while (std::to_string(len).size() + record.size() != len) ++len;
    // For example, path "a/b" gives the 10-byte record " path=a/b\n". len starts at 11, but 2
    // digits + 10 = 12, so it rises to 12 and the content is "12 path=a/b\n".
    put_entry(m_data, "PaxHeader", 'x', std::to_string(len) + record, 0644, std::nullopt);
    // The real entry gets "placeholder" in its name field, so a reader that ignores the pax record
    // sees a different name.
    name = "placeholder";
  } else if (e.gnu_long_name) {
    put_entry(m_data, "././@LongLink", 'L', e.name + std::string(1, '\0'), 0644, std::nullopt);
    // The full name, NUL-terminated, is the content of the 'L' entry; the following header keeps
    // only its first 99 bytes.
    name = e.name.substr(0, 99);
  }
  put_entry(m_data, name, e.type, e.content, e.mode, e.raw_size);
  return *this;
}

std::string TarWriter::finish() const { return m_data + std::string(1024, '\0'); }

std::string gzip(std::string_view data) {
  z_stream z{};
  // windowBits 15 + 16 selects the gzip wrapper instead of raw zlib.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound plus some slack sizes the output so that one deflate call with Z_FINISH can
  // finish the stream.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  // total_out is the compressed length.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string xz(std::string_view data, std::uint32_t preset) {
  // The buffer bound is the worst case, so a single encode call has room for the whole stream.
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_easy_buffer_encode");
  out.resize(pos);
  return out;
}

std::string xz_blocks(std::string_view data, std::uint64_t block_size) {
  lzma_mt mt{};
  mt.threads = 2;
  mt.block_size = block_size;
  mt.preset = 1;
  mt.check = LZMA_CHECK_CRC64;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&s, &mt) != LZMA_OK) throw std::runtime_error("lzma_stream_encoder_mt");
  // Each independent block carries its own headers, so 64 bytes per block are added to the bound.
  // For example, 1 MiB of input in 256 KiB blocks gets 5 × 64 = 320 extra bytes.
  std::string out(lzma_stream_buffer_bound(data.size()) + (data.size() / block_size + 1) * 64, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  const lzma_ret r = lzma_code(&s, LZMA_FINISH);
  // The output is trimmed and the encoder freed before the result is checked, so the encoder is
  // released on failure too.
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  if (r != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  return out;
}

std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // Compression level 3.
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
  out.resize(n);
  return out;
}

}  // namespace morvel::test
