/*
 * Splits path-list text at each PATH_LIST_SEPARATOR and joins entries back with it; a join gives
 * nothing when any entry holds the separator.
 */
#include "platform/path_list.hpp"

#include "platform/platform.hpp"

namespace morvel::platform {

std::vector<std::filesystem::path> split_path_list(std::string_view text) {
  std::vector<std::filesystem::path> entries;
  if (text.empty()) return entries;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(PATH_LIST_SEPARATOR, start);
    // When no separator is left, npos as the length takes the rest of the text, so "a::b" gives
    // "a", "" and "b".
    entries.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return entries;
}

std::optional<std::string> join_path_list(const std::vector<std::filesystem::path>& entries) {
  std::string out;
  bool first = true;
  for (const auto& e : entries) {
    const std::string& s = e.native();
    if (s.find(PATH_LIST_SEPARATOR) != std::string::npos) return std::nullopt;
    if (!first) out += PATH_LIST_SEPARATOR;
    out += s;
    first = false;
  }
  return out;
}

}  // namespace morvel::platform
