/*
 * Turns a compressed ByteSource into a decompressed one: make_decoder wraps the input in a gzip,
 * xz or zstd decoder, each of which pulls compressed bytes through an Input window and hands them
 * to zlib, liblzma or libzstd. Each decoder's read loops until the library produces at least one
 * byte, reaches the end of its stream, or the input runs dry, so a zero return means the end and
 * never a stall. Input refills its buffer only once it is fully consumed, and every decoder
 * advances it by exactly what the library took. The xz decoder needs init before its first read,
 * which make_decoder calls.
 */
#include "archive/decoders.hpp"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/system_info.hpp"

namespace morvel::archive {

// Loops because a source may return fewer bytes than asked; a zero read is the end, so the count
// is below buf.size() only when the stream ended, e.g. a 512-byte request over a 300-byte stream
// returns 300.
Result<std::size_t> read_full(ByteSource& src, std::span<char> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const std::size_t n = TRY(src.read(buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

namespace {

// Shared by every decoder that finds its compressed data cut short, so truncation reads the same
// whatever the format.
constexpr std::string_view UNEXPECTED_EOF = "unexpected end of file";

// The compressed side: a refillable window over the input.
class Input {
 public:
  // One source read fills at most this 64 KiB (1 << 16) window.
  explicit Input(std::unique_ptr<ByteSource> src) : m_src(std::move(src)), m_buf(1 << 16) {}
  // Makes bytes available; false at the end of the input.
  Result<bool> fill() {
    // Refills only when every buffered byte has been consumed, so data() and available() stay
    // valid until consume() moves past them.
    if (m_pos < m_len) return true;
    if (m_eof) return false;
    TRY_ASSIGN(std::size_t n, m_src->read(m_buf));
    m_pos = 0;
    m_len = n;
    // Once the source has returned 0 it is not read again; later calls answer false at once.
    if (n == 0) m_eof = true;
    return n > 0;
  }
  // The gzip header and trailer parsers take their bytes one at a time through this.
  Result<std::optional<std::uint8_t>> byte() {
    TRY_ASSIGN(bool more, fill());
    if (!more) return std::optional<std::uint8_t>();
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(m_buf[m_pos++]));
  }
  const char* data() const { return m_buf.data() + m_pos; }
  std::size_t available() const { return m_len - m_pos; }
  // Callers pass exactly what the library consumed, which never exceeds available().
  void consume(std::size_t n) { m_pos += n; }

 private:
  std::unique_ptr<ByteSource> m_src;
  std::vector<char> m_buf;
  std::size_t m_pos = 0, m_len = 0;
  bool m_eof = false;
};

class GzipDecoder final : public ByteSource {
 public:
  explicit GzipDecoder(std::unique_ptr<ByteSource> src) : m_in(std::move(src)) {}
  // inflateEnd only after inflateInit2 succeeded, which m_inflating records; a decoder destroyed
  // before its first read has no zlib state to free.
  ~GzipDecoder() override {
    if (m_inflating) inflateEnd(&m_z);
  }

  Result<std::size_t> read(std::span<char> buf) override {
    // The header is parsed on the first read, so constructing the decoder never touches the
    // source.
    if (!m_header_read) {
      TRY(read_header());
      m_header_read = true;
      // A negative window size makes zlib inflate raw deflate data with no wrapper, since the
      // header was parsed above and the trailer is checked by hand.
      if (inflateInit2(&m_z, -MAX_WBITS) != Z_OK) return std::unexpected(io("could not set up the gzip decoder"));
      m_inflating = true;
    }
    // After the trailer has been checked every further read returns 0.
    if (m_done || buf.empty()) return 0;
    while (true) {
      // Input ending before inflate reports Z_STREAM_END means the deflate data is cut short.
      TRY_ASSIGN(bool more, m_in.fill());
      if (!more) return std::unexpected(io(std::string(UNEXPECTED_EOF)));
      m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_in.data()));
      // zlib counts in uInt, so a larger window or buffer is offered in pieces and the loop comes
      // back for the rest.
      m_z.avail_in = static_cast<uInt>(std::min<std::size_t>(m_in.available(), UINT32_MAX));
      m_z.next_out = reinterpret_cast<Bytef*>(buf.data());
      m_z.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), UINT32_MAX));
      uInt before_in = m_z.avail_in;
      int ret = inflate(&m_z, Z_NO_FLUSH);
      // Consuming exactly what inflate took leaves the trailer and any bytes after the member in
      // the window.
      m_in.consume(before_in - m_z.avail_in);
      std::size_t produced = static_cast<std::size_t>(reinterpret_cast<char*>(m_z.next_out) - buf.data());
      if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT) return std::unexpected(io("corrupt deflate stream"));
      if (ret == Z_MEM_ERROR) return std::unexpected(io("out of memory in the gzip decoder"));
      // The CRC-32 and byte count run over every output byte, to be compared with the trailer at
      // the stream end.
      m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(produced));
      m_size += produced;
      if (ret == Z_STREAM_END) {
        TRY(check_trailer());
        m_done = true;
        return produced;
      }
      // No output yet means inflate wants more input; the loop refills rather than returning 0,
      // which would read as the end.
      if (produced > 0) return produced;
    }
  }

 private:
  Error bad_header() { return io("invalid gzip header"); }

  Result<std::uint8_t> header_byte() {
    TRY_ASSIGN(auto b, m_in.byte());
    if (!b) return std::unexpected(bad_header());
    return *b;
  }

  Result<void> read_header() {
    std::array<std::uint8_t, 10> h{};
    for (auto& b : h) {
      TRY_ASSIGN(b, header_byte());
    }
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || h[3] >= 32) return std::unexpected(bad_header());
    std::uint8_t flags = h[3];
    if (flags & 0x04) {  // extra field
      std::uint8_t lo, hi;
      TRY_ASSIGN(lo, header_byte());
      TRY_ASSIGN(hi, header_byte());
      // The extra field's length is little-endian: bytes 0x10 0x00 skip 16 bytes.
      for (unsigned n = lo | (unsigned{hi} << 8); n > 0; --n) TRY(header_byte());
    }
    // Name and comment are zero-terminated strings, skipped without being kept.
    for (std::uint8_t flag : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {  // name, comment
      if (!(flags & flag)) continue;
      while (true) {
        TRY_ASSIGN(std::uint8_t c, header_byte());
        if (c == 0) break;
      }
    }
    if (flags & 0x02) {  // header CRC
      // The two-byte header CRC is skipped, not verified.
      TRY(header_byte());
      TRY(header_byte());
    }
    return {};
  }

  // The trailer is the CRC-32 then the length modulo 2^32, both little-endian; m_size is 64-bit,
  // so it is truncated before comparing, e.g. 5 GiB of output matches a stored length of 1 GiB.
  Result<void> check_trailer() {
    std::array<std::uint8_t, 8> t{};
    for (auto& b : t) {
      TRY_ASSIGN(auto v, m_in.byte());
      if (!v) return std::unexpected(io(std::string(UNEXPECTED_EOF)));
      b = *v;
    }
    auto le32 = [&](std::size_t at) {
      return std::uint32_t{t[at]} | std::uint32_t{t[at + 1]} << 8 | std::uint32_t{t[at + 2]} << 16 |
             std::uint32_t{t[at + 3]} << 24;
    };
    if (le32(0) != static_cast<std::uint32_t>(m_crc) || le32(4) != static_cast<std::uint32_t>(m_size))
      return std::unexpected(io("corrupt gzip stream does not have a matching checksum"));
    return {};
  }

  Input m_in;
  z_stream m_z{};
  bool m_header_read = false, m_inflating = false, m_done = false;
  // crc32 with a null buffer yields zlib's initial CRC value.
  uLong m_crc = crc32(0, nullptr, 0);
  std::uint64_t m_size = 0;
};

class XzDecoder final : public ByteSource {
  static constexpr std::size_t MAX_THREADS = 8;
  // 48 << 20 is 48 MiB for the threads' buffers.
  static constexpr std::uint64_t THREADS_MEMORY = 48ull << 20;

 public:
  explicit XzDecoder(std::unique_ptr<ByteSource> src) : m_in(std::move(src)) {}
  ~XzDecoder() override { lzma_end(&m_s); }
  Result<void> init() {
    // Archives compressed in several blocks (what a multi-threaded xz
    // writes) are decoded a block per thread; a single-block stream is
    // decoded on this thread exactly as by the plain decoder. The output is
    // the same either way, and decoding is the slowest step of unpacking an
    // xz archive. The threads' buffers are capped: past the cap the decoder
    // uses fewer threads, never more memory.
    lzma_mt mt{};
    mt.flags = 0;
    // One processor still gets one thread; sixteen get MAX_THREADS, 8.
    mt.threads = static_cast<std::uint32_t>(std::clamp<std::size_t>(platform::processor_count(), 1, MAX_THREADS));
    mt.memlimit_threading = THREADS_MEMORY;
    mt.memlimit_stop = UINT64_MAX;
    if (lzma_stream_decoder_mt(&m_s, &mt) != LZMA_OK)
      return std::unexpected(io("xz decoder could not be set up: out of memory"));
    return {};
  }

  Result<std::size_t> read(std::span<char> buf) override {
    if (m_done || buf.empty()) return 0;
    while (true) {
      TRY_ASSIGN(bool more, m_in.fill());
      m_s.next_in = reinterpret_cast<const std::uint8_t*>(m_in.data());
      m_s.avail_in = m_in.available();
      m_s.next_out = reinterpret_cast<std::uint8_t*>(buf.data());
      m_s.avail_out = buf.size();
      std::size_t before_in = m_s.avail_in;
      // LZMA_FINISH once the input is exhausted tells liblzma no more bytes will come, so an
      // incomplete stream is reported instead of more input being awaited.
      lzma_ret ret = lzma_code(&m_s, more ? LZMA_RUN : LZMA_FINISH);
      m_in.consume(before_in - m_s.avail_in);
      std::size_t produced = buf.size() - m_s.avail_out;
      switch (ret) {
        case LZMA_OK: break;
        // After the one stream ends every read returns 0, so bytes following it are not read.
        case LZMA_STREAM_END: m_done = true; return produced;
        case LZMA_BUF_ERROR: return std::unexpected(io(std::string(UNEXPECTED_EOF)));
        case LZMA_FORMAT_ERROR: return std::unexpected(io("not an xz stream"));
        case LZMA_OPTIONS_ERROR: return std::unexpected(io("unsupported xz stream options"));
        case LZMA_DATA_ERROR: return std::unexpected(io("corrupt xz stream"));
        case LZMA_MEM_ERROR: return std::unexpected(io("out of memory in the xz decoder"));
        default: return std::unexpected(io(fmt::format("xz decoder error {}", static_cast<int>(ret))));
      }
      if (produced > 0) return produced;
      // No output with input left loops to feed more; no output after LZMA_FINISH means the stream
      // can never complete.
      if (!more) return std::unexpected(io(std::string(UNEXPECTED_EOF)));
    }
  }

 private:
  Input m_in;
  lzma_stream m_s = LZMA_STREAM_INIT;
  bool m_done = false;
};

class ZstdDecoder final : public ByteSource {
 public:
  // Takes ownership of ds, which make_decoder has already created and initialized; the destructor
  // frees it.
  ZstdDecoder(std::unique_ptr<ByteSource> src, ZSTD_DStream* ds) : m_in(std::move(src)), m_ds(ds) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(m_ds); }

  Result<std::size_t> read(std::span<char> buf) override {
    // An empty buffer returns 0 without touching the input.
    if (buf.empty()) return 0;
    while (true) {
      TRY_ASSIGN(bool more, m_in.fill());
      if (!more) {
        // Every frame must be complete, and an empty input holds none.
        if (m_frame_open || !m_any_input) return std::unexpected(io(std::string(UNEXPECTED_EOF)));
        return 0;
      }
      m_any_input = true;
      ZSTD_inBuffer in{m_in.data(), m_in.available(), 0};
      ZSTD_outBuffer out{buf.data(), buf.size(), 0};
      std::size_t ret = ZSTD_decompressStream(m_ds, &out, &in);
      m_in.consume(in.pos);
      if (ZSTD_isError(ret)) return std::unexpected(io(ZSTD_getErrorName(ret)));
      // ZSTD_decompressStream returns 0 only when a frame is fully decoded and flushed; any other
      // value means a frame is still open, so input ending then is truncation.
      m_frame_open = ret != 0;
      // Frames may follow one another in one stream; zero output loops on to the next input.
      if (out.pos > 0) return out.pos;
    }
  }

 private:
  Input m_in;
  ZSTD_DStream* m_ds;
  bool m_frame_open = false, m_any_input = false;
};

}  // namespace

// The zstd context is created and initialized before the decoder object, so a failure frees it
// here and no half-built decoder owns it.
Result<std::unique_ptr<ByteSource>> make_decoder(Compression kind, std::unique_ptr<ByteSource> input) {
  switch (kind) {
    case Compression::GZip: return std::make_unique<GzipDecoder>(std::move(input));
    case Compression::XZ: {
      auto d = std::make_unique<XzDecoder>(std::move(input));
      TRY(d->init());
      return std::unique_ptr<ByteSource>(std::move(d));
    }
    case Compression::ZStd: {
      ZSTD_DStream* ds = ZSTD_createDStream();
      if (!ds) return std::unexpected(Error::msg("zstd could not allocate a decompression context"));
      std::size_t r = ZSTD_initDStream(ds);
      if (ZSTD_isError(r)) {
        ZSTD_freeDStream(ds);
        return std::unexpected(Error::msg(ZSTD_getErrorName(r)));
      }
      return std::make_unique<ZstdDecoder>(std::move(input), ds);
    }
  }
  // Reached only for a value outside the enum's three members.
  return std::unexpected(Error::msg("unknown compression"));
}

}  // namespace morvel::archive
