#pragma once
// Sets or clears process environment variables for one test and restores
// them afterwards. Only for what reads the real environment rather than the
// Process: libcurl and the download layer (proxies, the test-only CA file).

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace morvel::test {

class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    if (!m_saved.contains(name)) {
      const char* old = std::getenv(name);
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [k, v] : m_saved) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace morvel::test
