/*
 * Answers the process facts from Linux interfaces: getpid, the arguments in /proc/self/cmdline
 * split at NUL bytes, the gettid system call, and the home folder parsed from the password file
 * read as text. The signal set-ups hand their signal to detail::neutralise_signal, and both ways
 * of ending flush the C streams and call _Exit.
 */
#include "platform/process_info.hpp"

#include "platform/fs.hpp"
#include "platform/inherited_signals_posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace morvel::platform {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::vector<std::string> own_arguments() {
  std::string all;
  if (auto file = fs::open_for_reading("/proc/self/cmdline"))
    (void)fs::read_to_end(*file, all);  // what was read before a failure is all there is
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a NUL; a last one without it is still kept, and an empty read gives no
  // arguments.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::optional<std::filesystem::path> home_dir_in_passwd(std::string_view passwd, std::uint32_t uid) {
  while (!passwd.empty()) {
    const std::size_t eol = passwd.find('\n');
    std::string_view line = passwd.substr(0, eol);
    passwd.remove_prefix(eol == std::string_view::npos ? passwd.size() : eol + 1);

    std::string_view fields[7];
    std::size_t n = 0;
    // n stops at the index of the last field a line has: seven fields give n = 6, six give 5 and
    // are skipped, and a line with more than seven leaves with n = 7 and is still read.
    for (; n < 7; ++n) {
      const std::size_t colon = line.find(':');
      fields[n] = line.substr(0, colon);
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (n < 6) continue;  // too few fields: not an entry (a comment, a blank line)
    std::uint32_t entry_uid = 0;
    const std::string_view id = fields[2];
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), entry_uid);
    // The uid must be all digits fitting 32 bits, so "-1", "1x" or "99999999999" skip the line.
    if (id.empty() || ec != std::errc() || end != id.data() + id.size() || entry_uid != uid) continue;
    const std::string_view home = fields[5];
    // The first line for the uid decides: an empty home ends the search instead of trying a later
    // line.
    if (home.empty() || home.find('\0') != std::string_view::npos) return std::nullopt;
    return std::filesystem::path(home);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_profile_dir(const std::filesystem::path& passwd_file) {
  auto file = fs::open_regular_file(passwd_file);
  if (!file) return std::nullopt;
  std::string text;
  if (!fs::read_to_end(*file, text)) return std::nullopt;
  return home_dir_in_passwd(text, ::getuid());
}

void ignore_broken_pipe_signal() { detail::neutralise_signal(SIGPIPE); }

void neutralise_file_size_signal() { detail::neutralise_signal(SIGXFSZ); }

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no atexit handlers or destructors, hence the two flushes first.
  std::_Exit(code);
}

void internal_error(std::string_view where, std::string_view what) {
  // One write, and no allocation: the report may be about memory that ran out.
  std::string_view parts[] = {"internal error: ", what, "\n  at ", where, "\n"};
  iovec iov[5];
  for (int i = 0; i < 5; ++i) iov[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  (void)!::writev(STDERR_FILENO, iov, 5);
  exit_process(INTERNAL_ERROR_EXIT_CODE);
}

}  // namespace morvel::platform
