#pragma once
// SHA-256 of downloads, through OpenSSL's SHA-256 functions.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "errors/error.hpp"

namespace morvel::download {

// Sets OpenSSL up once without reading the system's configuration file:
// that file may name engines or providers to load as shared modules, which
// this statically linked program must never do.
void init_openssl();

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> data);
  void update(std::string_view data) { update(std::as_bytes(std::span(data.data(), data.size()))); }
  // The digest as 64 lowercase hexadecimal digits; the state is spent.
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> m_ctx;
};

// Exactly 64 lowercase hexadecimal digits: the only hash text that may name a
// file in the download cache.
bool is_sha256_hex(std::string_view text);

// The SHA-256 of a file's content as 64 lowercase hexadecimal digits. The file
// is read behind an 8 MiB buffer; an open failure is ReadingFile
// ("downloaded"). A read failure ends the reading: the digest then covers the
// bytes before it and will not match what the caller expects.
Result<std::string> file_hash_sha256(const std::filesystem::path& path);

}  // namespace morvel::download
