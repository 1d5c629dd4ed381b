#pragma once
// The HTTP-client back end: one client per TLS flavour for the whole process,
// built by the first download that needs it (whose timeout it keeps).

#include <chrono>
#include <optional>
#include <string>

#include "download/backend.hpp"

namespace morvel::download::detail {

struct ClientConfig {
  TlsFlavor tls = TlsFlavor::BuiltinTls;
  std::chrono::seconds timeout{180};
  std::string user_agent;
  std::optional<std::string> ca_file;  // test-only authority file
};

// The process-wide client of the flavour, built on first use.
Result<ClientConfig> client_for(TlsFlavor tls, std::chrono::seconds timeout);
// Tests: forget the built clients, so the next download builds afresh.
void reset_clients_for_test();

Result<void> http_client_download(const ClientConfig& client, const Url& url, std::uint64_t resume_from,
                                  const EventCallback& callback, const utils::Cancel* cancel);

}  // namespace morvel::download::detail
