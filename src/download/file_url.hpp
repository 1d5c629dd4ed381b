#pragma once
// "file:" addresses read in-process by the HTTP-client back end: 64 KiB
// blocks from the resume offset on, no length event.

#include <cstdint>

#include "download/backend.hpp"

namespace morvel::download::detail {

Result<void> read_file_url(const Url& url, std::uint64_t resume_from, const EventCallback& callback,
                           const utils::Cancel* cancel);

}  // namespace morvel::download::detail
