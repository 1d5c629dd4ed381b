#pragma once
// Every descriptor the process may open taken, for tests of what code does
// when the system has none left to give.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace morvel::test {

// Every descriptor the process may open is taken, but for `spare` left free;
// the limit goes back and they are closed when it ends.
class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &m_old);
    // A low limit keeps this quick: a little above the highest number open.
    int highest = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
      ::closedir(d);
    }
    rlimit low = m_old;
    low.rlim_cur = static_cast<rlim_t>(highest) + 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(0)) >= 0;) m_taken.push_back(fd);
    for (int i = 0; i < spare && !m_taken.empty(); ++i) {
      ::close(m_taken.back());
      m_taken.pop_back();
    }
  }
  ~DescriptorsUsedUp() {
    for (int fd : m_taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &m_old);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

 private:
  rlimit m_old{};
  std::vector<int> m_taken;
};

}  // namespace morvel::test
