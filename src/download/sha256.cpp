#include "download/sha256.hpp"

#include <cstdio>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "errors/morvel_error.hpp"

namespace morvel::download {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

void init_openssl() {
  // Every later initialisation, libcurl's included, then skips the file.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

Sha256::Sha256() : m_ctx(std::make_unique<Ctx>()) {
  init_openssl();
  m_ctx->md = EVP_MD_CTX_new();
  // The digest is built into this program, so the only way for OpenSSL to
  // fail here is an allocation it could not make: report it as the memory
  // that ran out, which the caller turns into an error and a rollback.
  if (!m_ctx->md || EVP_DigestInit_ex(m_ctx->md, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  if (!data.empty()) EVP_DigestUpdate(m_ctx->md, data.data(), data.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(m_ctx->md, digest, &len);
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
