#pragma once
// A lock that "another command" holds: a process of its own, which no
// command a test starts descends from. (A lock the test process itself
// holds is its children's ancestor's, which a tool lookup never waits for.)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace morvel::test {

// The exclusive lock of a file held by a process of its own, which no
// command the test starts descends from (the test itself is their
// ancestor). Taken before the constructor returns; let go on destruction,
// or when the test process ends, whichever comes first.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::filesystem::path& path) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    const char* name = path.c_str();
    m_pid = ::fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls here: the test process may have threads.
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
      (void)!::write(ready[1], &ok, 1);
      char end;
      (void)!::read(release[0], &end, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char ok = 0;
    m_held = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
  ~HeldElsewhere() {
    if (m_release >= 0) ::close(m_release);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  bool held() const { return m_held; }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
  bool m_held = false;
};

}  // namespace morvel::test
