#pragma once
// Shared set-up of the download tests: a scratch folder, the environment the
// back ends read themselves (no proxy from the machine, the test authority),
// a test process for the variables read through it, and the two back ends.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "download/http_client.hpp"
#include "download/sha256.hpp"
#include "process/process.hpp"
#include "support/scratch.hpp"
#include "support/test_ca.hpp"
#include "support/test_server.hpp"
#include "support/env_guard.hpp"

namespace morvel::test {

inline std::string sha256_of(std::string_view text) {
  download::Sha256 h;
  h.update(text);
  return h.finish_hex();
}

// Bytes that are not all alike, so a misplaced range shows in the hash.
inline std::string sample_content(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

struct BackendCase {
  const char* name;
  std::map<std::string, std::string> env;  // MORVEL_USE_CURL / MORVEL_USE_ZARNLS
};

inline const BackendCase BACKENDS[] = {
    {"http_client", {}},
    {"curl", {{"MORVEL_USE_CURL", "1"}}},
};

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ftp_proxy", "FTP_PROXY",
                          "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      m_env.set(v, nullptr);
    ca = make_test_ca(dir.path());
    m_env.set("MORVEL_TEST_ONLY_CA_FILE", ca.ca_cert.c_str());
    download::detail::reset_clients_for_test();
  }
  ~DownloadTest() override { download::detail::reset_clients_for_test(); }

  // A process whose environment is `base` plus the back end's variables.
  static Process process(const BackendCase& b, std::map<std::string, std::string> base = {}) {
    for (const auto& [k, v] : b.env) base[k] = v;
    return Process::for_test(std::move(base));
  }
  void set_real_env(const char* name, const char* value) { m_env.set(name, value); }

  ScratchDir dir;
  TestCa ca;

 private:
  EnvGuard m_env;
};

}  // namespace morvel::test
