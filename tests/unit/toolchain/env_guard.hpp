#pragma once
// Sets or clears process environment variables for one test and restores
// them afterwards (for code that reads the environment itself).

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
