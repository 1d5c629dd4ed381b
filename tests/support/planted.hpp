#pragma once
// What may stand where a program expects one of its files and must be
// refused, never read, written into or replaced: a folder, a FIFO, a device,
// links to them, a loop of links. Tests plant each in turn and check that
// nothing around it changed (`entries_of`).

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace morvel::test {

struct Planted {
  const char* name;
  // Makes the entry at `path`, putting what a link points to in the folder
  // `other`; false when this machine does not allow it (a device needs root).
  std::function<bool(const std::filesystem::path& path, const std::filesystem::path& other)> plant;
  // The reason a refusal gives, as the end of its message.
  std::string why;
};

inline std::vector<Planted> not_regular_files() {
  namespace fs = std::filesystem;
  const std::string not_regular = "not a regular file";
  return {
      {"a folder", [](const fs::path& p, const fs::path&) { return fs::create_directory(p); }, not_regular},
      {"a FIFO", [](const fs::path& p, const fs::path&) { return ::mkfifo(p.c_str(), 0600) == 0; }, not_regular},
      {"a link to a FIFO",
       [](const fs::path& p, const fs::path& other) {
         fs::create_symlink(other / "fifo", p);
         return ::mkfifo((other / "fifo").c_str(), 0600) == 0;
       },
       not_regular},
      // The device /dev/zero is, made in the scratch folder.
      {"a link to a character device",
       [](const fs::path& p, const fs::path& other) {
         fs::create_symlink(other / "zero", p);
         return ::mknod((other / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
       },
       not_regular},
      {"a loop of links",
       [](const fs::path& p, const fs::path& other) {
         fs::create_symlink(other / "loop", p);
         fs::create_symlink(p, other / "loop");
         return true;
       },
       "Too many levels of symbolic links (os error 40)"},
  };
}

// Each entry of `dir` with what it is (a link with where it points, a file
// with its size): compared before and after, it shows that nothing there was
// created, replaced or removed.
inline std::map<std::string, std::string> entries_of(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto st = e.symlink_status();
    std::string what = fs::is_symlink(st)        ? "link to " + fs::read_symlink(e.path()).string()
                       : fs::is_regular_file(st) ? "file of " + std::to_string(fs::file_size(e.path()))
                       : fs::is_directory(st)    ? "folder"
                       : fs::is_fifo(st)         ? "FIFO"
                                                 : "other";
    out[e.path().filename().string()] = what;
  }
  return out;
}

}  // namespace morvel::test
