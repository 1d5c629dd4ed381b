#include "cli/engine/internal_error.hpp"

#include <string>

#include <fmt/format.h>

#include "platform/process_info.hpp"

namespace morvel::cli::engine {

void internal_error(std::string_view message, std::source_location where) {
  std::string file = where.file_name();
  // The path below src/ is enough to find the place.
  if (auto pos = file.rfind("/src/"); pos != std::string::npos) file = file.substr(pos + 1);
  platform::internal_error(fmt::format("{}:{} ({})", file, where.line(), where.function_name()), message);
}

}  // namespace morvel::cli::engine
