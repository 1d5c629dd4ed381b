#pragma once
// A certificate authority made at test time, and a server certificate it
// signs for 127.0.0.1 and localhost: PEM files in a folder of the test.

#include <filesystem>

namespace morvel::test {

struct TestCa {
  std::filesystem::path ca_cert;      // the authority, for the client
  std::filesystem::path server_cert;  // for the server
  std::filesystem::path server_key;
};

// Writes ca.pem, server.pem and server-key.pem into `dir` (which exists).
TestCa make_test_ca(const std::filesystem::path& dir);

}  // namespace morvel::test
