// A stand-in for a toolchain tool (zezid, brollo, ...) in tests and in test
// distribution archives. It reports what a proxy gave it and ends as told:
//
//   --version           prints the version line: MOCK_TOOL_VERSION, else the
//                       first line of the file "<argument 0>.version", else
//                       "mock 1.0.0"
//   otherwise           prints "tool: <name>", "source: ...", "recursion: ...",
//                       "toolchain: ..." and one "arg: <a>" line per argument
//
// Environment knobs: MOCK_EXIT_CODE (exit code, default 0), MOCK_PRINT_ENV
// (comma-separated variable names printed as "env NAME=value"),
// MOCK_STDOUT_BYTES / MOCK_STDERR_BYTES (filler written after the normal
// output), MOCK_SLEEP_MS (pause before exiting).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

long env_number(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::strtol(v, nullptr, 10) : 0;
}

void filler(std::FILE* to, long bytes) {
  std::string chunk(4096, 'x');
  chunk.back() = '\n';
  while (bytes > 0) {
    long n = bytes < 4096 ? bytes : 4096;
    std::fwrite(chunk.data(), 1, static_cast<std::size_t>(n), to);
    bytes -= n;
  }
}

std::string version_line(const char* argv0) {
  if (const char* v = std::getenv("MOCK_TOOL_VERSION")) return v;
  std::ifstream in(std::string(argv0) + ".version");
  std::string line;
  if (in && std::getline(in, line)) return line;
  return "mock 1.0.0";
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);

  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("%s\n", version_line(argv[0]).c_str());
  } else {
    std::printf("tool: %s\n", name.c_str());
    std::printf("source: %s\n", env_or("MORVEL_TOOLCHAIN_SOURCE", "<unset>").c_str());
    std::printf("recursion: %s\n", env_or("ZARN_RECURSION_COUNT", "<unset>").c_str());
    std::printf("toolchain: %s\n", env_or("MORVEL_TOOLCHAIN", "<unset>").c_str());
    for (int i = 1; i < argc; ++i) std::printf("arg: %s\n", argv[i]);
    std::string names = env_or("MOCK_PRINT_ENV", "");
    std::size_t start = 0;
    while (start < names.size()) {
      std::size_t end = names.find(',', start);
      std::string var = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::printf("env %s=%s\n", var.c_str(), env_or(var.c_str(), "<unset>").c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  std::fflush(stdout);
  filler(stdout, env_number("MOCK_STDOUT_BYTES"));
  filler(stderr, env_number("MOCK_STDERR_BYTES"));
  std::fflush(nullptr);
  if (long ms = env_number("MOCK_SLEEP_MS"); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return static_cast<int>(env_number("MOCK_EXIT_CODE"));
}
