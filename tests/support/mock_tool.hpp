#pragma once
// The stand-in tool (tests/support/mock_tool.cpp): what it prints and how
// to place it in a toolchain folder.

#include <filesystem>

namespace morvel::test {

inline std::filesystem::path mock_tool_exe() { return MORVEL_MOCK_TOOL_PATH; }

// Copies the mock tool to `dir/bin/<name>` (creating the folders) and
// returns that path. A copy, not a link, so the tool's own path is the
// toolchain's.
inline std::filesystem::path install_mock_tool(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir / "bin");
  auto dest = dir / "bin" / name;
  std::filesystem::copy_file(mock_tool_exe(), dest, std::filesystem::copy_options::overwrite_existing);
  return dest;
}

}  // namespace morvel::test
