#include "platform/fd_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morvel::platform {

int read_to_end(int fd, std::string& out) {
  std::size_t chunk = 4096;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    const ssize_t n = ::read(fd, out.data() + used, chunk);
    const int err = errno;
    out.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      if (err == EINTR) continue;
      return err;
    }
    if (n == 0) return 0;
    chunk = std::max(chunk, out.size());
  }
}

}  // namespace morvel::platform
