// Within utils: an I/O error under the context of what was being done.
#pragma once

#include <utility>

#include "errors/error.hpp"
#include "errors/morvel_error.hpp"

namespace morvel::utils {

inline Error io_under(IoError io, MorvelError context) { return Error::from(std::move(io)).context(std::move(context)); }

}  // namespace morvel::utils
