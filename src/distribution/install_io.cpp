/*
 * Keeps the one registered InstallIo behind a mutex: install_io hands out a plain pointer to it,
 * or a not-available error, and set_install_io swaps in a new one and returns the old one.
 */
#include "distribution/install_io.hpp"

#include <mutex>

namespace morvel::dist {

namespace {
std::mutex g_mutex;
std::shared_ptr<InstallIo> g_io;
}  // namespace

Result<InstallIo*> install_io() {
  std::lock_guard lock(g_mutex);
  if (!g_io) return std::unexpected(Error::msg("installing from the distribution server is not available in this build"));
  return g_io.get();
}

std::shared_ptr<InstallIo> set_install_io(std::shared_ptr<InstallIo> io) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_io, std::move(io));
}

}  // namespace morvel::dist
