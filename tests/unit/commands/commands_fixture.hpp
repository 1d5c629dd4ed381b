#pragma once
// A scratch home with a configuration built from it, and a terminal over a
// temporary file whose text the test reads back.

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/cfg.hpp"
#include "process/terminal.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::cli::commands {

struct CommandsFixture {
  // A terminal over a temporary file.
  class Output {
   public:
    explicit Output(const Process& process) : m_process(process), m_file(std::tmpfile()) {}
    ~Output() { std::fclose(m_file); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ColorableTerminal terminal() const { return ColorableTerminal(m_process, m_file, false); }
    std::string text() const {
      std::fflush(m_file);
      std::rewind(m_file);
      std::string text;
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, m_file)) > 0;) text.append(buf, n);
      return text;
    }

   private:
    const Process& m_process;
    std::FILE* m_file;
  };

  test::ToolchainHome h;
  std::optional<Process> process;
  std::optional<config::Cfg> cfg;
  std::optional<Output> output;

  config::Cfg& make(std::map<std::string, std::string> extra = {}) {
    auto env = h.env();
    env.erase("MORVEL_OVERRIDE_HOST_TUPLE");
    for (auto& [k, v] : extra) env[k] = v;
    process.emplace(Process::for_test(env));
    auto c = config::Cfg::from_env(h.work, config::Quiet::No, config::AllowAutoInstall::No, *process);
    EXPECT_TRUE(c) << c.error().to_alternate_string();
    cfg.emplace(std::move(*c));
    output.emplace(*process);
    return *cfg;
  }
  // What the handler under test writes to, and what it wrote.
  ColorableTerminal out() const { return output->terminal(); }
  std::string written() const { return output->text(); }
};

inline std::string host() { return toolchain::TargetTuple::from_host(Process::os(TtyState{}))->text; }

}  // namespace morvel::cli::commands
