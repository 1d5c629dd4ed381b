/*
 * Declares the curl back end's transfer, which download_with_backend calls when the back end's
 * kind is Curl.
 */
#pragma once
#include <chrono>
#include <cstdint>

#include "download/backend.hpp"

namespace morvel::download::detail {

Result<void> curl_download(const Url& url, std::uint64_t resume_from, const EventCallback& callback,
                           std::chrono::seconds timeout, const utils::Cancel* cancel);

}  // namespace morvel::download::detail
