#include "platform/memory.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace morvel::platform {

namespace stdfs = std::filesystem;

std::uint64_t physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

namespace {

// v1 reports "no limit" as a huge page-aligned number.
constexpr std::uint64_t V1_UNLIMITED = std::uint64_t{1} << 62;

// The value of a limit file: none for "max" or a missing file.
std::optional<std::uint64_t> read_limit(const stdfs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string word;
  in >> word;
  if (word.empty() || word == "max") return std::nullopt;
  std::uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v >= V1_UNLIMITED) return std::nullopt;
  return v;
}

// The smallest limit from `dir` up to `root`.
std::optional<std::uint64_t> smallest_limit(const stdfs::path& root, std::string rel, const char* file) {
  std::optional<std::uint64_t> best;
  while (true) {
    // The group path comes from the kernel; never let it climb out of root.
    if (rel.find("..") != std::string::npos) break;
    auto v = read_limit(root / stdfs::path(rel).relative_path() / file);
    if (v && (!best || *v < *best)) best = v;
    if (rel.empty() || rel == "/") break;
    auto slash = rel.rfind('/');
    rel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  }
  return best;
}

}  // namespace

MemoryLimit process_memory_limit_from(const std::string& text, const stdfs::path& root) {
  MemoryLimit out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // "hierarchy-id:controllers:path"
    auto a = line.find(':');
    auto b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    std::optional<std::uint64_t> v;
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      v = smallest_limit(root, path, "memory.max");
    } else {
      std::istringstream names(controllers);
      std::string name;
      bool memory = false;
      while (std::getline(names, name, ',')) memory |= name == "memory";
      if (memory) v = smallest_limit(root / "memory", path, "memory.limit_in_bytes");
    }
    if (v && (!out.limit || *v < *out.limit)) out.limit = v;
  }
  return out;
}

MemoryLimit process_memory_limit() {
  std::ifstream in("/proc/self/cgroup");
  if (!in) {
    int e = errno;
    // Without /proc the process is not known to be in any group.
    if (e == ENOENT) return {};
    return MemoryLimit{std::nullopt, MemoryLimitError{"read /proc/self/cgroup", e}};
  }
  std::stringstream text;
  text << in.rdbuf();
  return process_memory_limit_from(text.str(), "/sys/fs/cgroup");
}

}  // namespace morvel::platform
