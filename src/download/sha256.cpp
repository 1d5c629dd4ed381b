#include "download/sha256.hpp"

#include <cstdio>
#include <vector>

// The one-shot digest functions are deprecated in favour of the provider
// interface, which fetches its implementation through a library context that
// allocates and locks on first use, and which OpenSSL 3.0 uses unchecked when
// memory runs out then (a crash, not an error). The digest here needs neither:
// its state is a plain structure.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "errors/morvel_error.hpp"

namespace morvel::download {

struct Sha256::Ctx {
  SHA256_CTX sha;
};

void init_openssl() {
  // Every later initialisation, libcurl's included, then skips the file.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

Sha256::Sha256() : m_ctx(std::make_unique<Ctx>()) { SHA256_Init(&m_ctx->sha); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  if (!data.empty()) SHA256_Update(&m_ctx->sha, data.data(), data.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const unsigned len = SHA256_DIGEST_LENGTH;
  SHA256_Final(digest, &m_ctx->sha);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 15]);
  }
  return out;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<std::string> file_hash_sha256(const std::filesystem::path& path) {
  auto reading_error = [&](IoError e) {
    return std::unexpected(Error::from(std::move(e)).context(MorvelError(morvel_error::ReadingFile{"downloaded", path})));
  };
  // A FIFO or device under the archive's name would block or never end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return reading_error(ec ? IoError::from(ec) : IoError::other("not a regular file"));
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return reading_error(IoError::last());
  // Few, large reads: hashing a cached archive runs at the disk's pace.
  constexpr std::size_t BUFFER = 8 * 1024 * 1024;
  std::vector<std::byte> buf(BUFFER);
  Sha256 hasher;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    hasher.update(std::span(buf.data(), n));
    if (n < buf.size()) break;
  }
  std::fclose(f);
  return hasher.finish_hex();
}

}  // namespace morvel::download
