#pragma once
// Helpers for the component tests: a snapshot of a directory tree (to show a
// rollback put everything back), a scratch toolchain with its temporary area,
// and a capture of what was logged.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "distribution/component/prefix.hpp"
#include "log/capture.hpp"
#include "support/failure.hpp"
#include "support/scratch.hpp"
#include "utils/temp.hpp"

namespace morvel::dist::test {

namespace fs = std::filesystem;
using morvel::test::failure;
using morvel::test::read_file;
using morvel::test::write_file;

// Every entry below `root`, not following links: "dir", "link -> target", or
// "file <mode> <content>".
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    auto st = it->symlink_status();
    if (fs::is_symlink(st)) out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st)) out[rel] = "dir";
    else out[rel] = "file " + std::to_string(static_cast<int>(st.permissions())) + " " + read_file(it->path());
  }
  return out;
}

// Whether the temporary area at `root` holds nothing but owner files (a
// context that still lives keeps its own there).
inline bool holds_no_temp_item(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() != ".owner") return false;
  return true;
}

// A toolchain directory and a temporary area beside it.
struct Scratch {
  morvel::test::ScratchDir dir;
  // Laid out as in a home: the toolchain in "toolchains", beside "tmp".
  InstallPrefix prefix{dir / "toolchains" / "toolchain"};
  std::shared_ptr<utils::temp::Context> temp = std::make_shared<utils::temp::Context>(dir / "tmp", "");

  Scratch() { fs::create_directories(prefix.path); }
  fs::path operator/(const fs::path& p) const { return dir / p; }
  // Nothing left behind in the temporary area.
  bool temp_is_empty() const { return holds_no_temp_item(temp->root_directory()); }
};

// What was logged while it lived.
using LogCapture = log::Capture;

}  // namespace morvel::dist::test
