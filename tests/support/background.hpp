#pragma once
// A program started in the background with its standard error piped, for
// tests that talk to it while it runs (a server) and then stop it. Dropped
// while still running, it is killed and reaped: nothing outlives a test.

#include <map>
#include <optional>
#include <string>

#include "support/run_exe.hpp"

namespace morvel::test {

class Background {
 public:
  Background(const std::filesystem::path& program, const RunOptions& opts);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  // Reads standard error until `text` has appeared (true) or the stream
  // ended (false); everything read so far is in `err()`.
  bool read_err_until(std::string_view text);
  const std::string& err() const { return m_err; }

  // Sends `sig` and waits for the end; reads the rest of standard error.
  // Returns the exit code, or -N when signal N killed the program: a
  // program that ends itself on a signal (with 128+N) is told apart from
  // one the signal ended.
  int stop(int sig);

 private:
  int m_pid = -1;
  int m_err_fd = -1;
  std::string m_err;
};

// Makes this process the reaper of its orphaned descendants (a program a
// child started and left running), so `reap_orphans` can wait for them.
void adopt_orphans();
// Waits for every child of this process to end.
void reap_orphans();

}  // namespace morvel::test
