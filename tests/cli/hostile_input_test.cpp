// The executable against what a hostile project, an unusual account or a busy
// machine hands it: files that crash or hang a naive reader, names with
// control bytes, missing homes, racing writers. Each must end in a clear
// error (or be ignored) without a crash, a hang or lost data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/toolchain_home.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;

// A toolchain whose zezid says it ran and passes its standard input on.
void link_echo_toolchain(ToolchainHome& h, const std::string& name) {
  auto dir = h.scratch / ("echo-" + name);
  write_file(dir / "bin" / "zezid", "#!/bin/sh\necho \"ran " + name + "\"\ncat\n");
  fs::permissions(dir / "bin" / "zezid", fs::perms::owner_all);
  fs::create_directory_symlink(dir, h.morvel / "toolchains" / name);
}

// While alive, opens `fifo` for writing whenever a reader waits on it and
// closes it at once: a reader that blocked gets an empty file instead of
// hanging the test.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(fs::path fifo)
      : m_thread([this, fifo = std::move(fifo)] {
          while (!m_stop) {
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~FifoUnblocker() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A chain of folders below `base` whose full path is longer than the
// system's path limit, made and removed through directory handles (paths
// that long cannot be used in one call). The chain is a list of equal names.
class DeepFolder {
 public:
  DeepFolder(fs::path base, std::size_t min_length) : m_base(std::move(base)) {
    int dir = ::open(m_base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t length = m_base.native().size();
    while (length <= min_length) {
      EXPECT_EQ(::mkdirat(dir, NAME.c_str(), 0700), 0);
      int next = ::openat(dir, NAME.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      dir = next;
      ++m_depth;
      length += NAME.size() + 1;
    }
    m_deepest = dir;
  }
  ~DeepFolder() {
    // From the deepest folder up: remove what is in it, step up, remove it.
    int dir = m_deepest;
    for (std::size_t i = 0; i < m_depth; ++i) {
      for (const char* f : {"zarn-toolchain", "zarn-toolchain.toml"}) ::unlinkat(dir, f, 0);
      int up = ::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      ::unlinkat(up, NAME.c_str(), AT_REMOVEDIR);
      dir = up;
    }
    ::close(dir);
  }
  // Writes a file into the deepest folder.
  void write(const char* name, std::string_view text) const {
    int fd = ::openat(m_deepest, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  // A shell command that enters the deepest folder one step at a time.
  std::string cd_command() const {
    std::string cmd = "cd '" + m_base.string() + "'";
    for (std::size_t i = 0; i < m_depth; ++i) cmd += " && cd -P " + NAME;
    return cmd;
  }
  void remove(const char* name) const { ::unlinkat(m_deepest, name, 0); }

 private:
  inline static const std::string NAME = std::string(200, 'd');
  fs::path m_base;
  std::size_t m_depth = 0;
  int m_deepest = -1;
};

std::string dotted_key(std::size_t segments) {
  std::string key = "a";
  key.reserve(segments * 2);
  for (std::size_t i = 1; i < segments; ++i) key += ".a";
  return key;
}

TEST(HostileInput, DeeplyNestedTomlIsAParseErrorOfItsFile) {
  const std::string deep = dotted_key(130'000) + " = 1\n";
  struct Case {
    const char* name;
    std::function<fs::path(ToolchainHome&)> plant;  // returns the file
    std::string role;
  };
  const Case cases[] = {
      {"toolchain file",
       [&](ToolchainHome& h) {
         write_file(h.work / "zarn-toolchain.toml", "[toolchain]\n" + deep);
         return h.work / "zarn-toolchain.toml";
       },
       "override"},
      {"settings file",
       [&](ToolchainHome& h) {
         h.settings(deep);
         return h.morvel / "settings.toml";
       },
       "settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome h;
    h.link_toolchain("dflt");
    fs::path file = c.plant(h);
    auto r = h.run_proxy("zezid", {});
    EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 300);
    EXPECT_TRUE(r.err.starts_with(fmt::format("error: could not parse {} file: '{}'", c.role, file.string())))
        << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("nested more than"), std::string::npos) << r.err.substr(0, 300);
  }
}

TEST(HostileInput, ToolchainFilesThatAreNotRegularFilesOrAreHugeCountAsAbsent) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to /dev/stdin", [](const fs::path& p) { fs::create_symlink("/dev/stdin", p); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"sparse terabyte",
       [](const fs::path& p) {
         write_file(p, "");
         ASSERT_EQ(::truncate(p.c_str(), std::int64_t{1} << 40), 0);
       }},
  };
  for (const auto& c : cases) {
    for (std::string_view file : {"zarn-toolchain", "zarn-toolchain.toml"}) {
      SCOPED_TRACE(std::string(c.name) + " as " + std::string(file));
      ToolchainHome h;
      link_echo_toolchain(h, "dflt");
      h.settings("default_toolchain = \"dflt\"\n");
      const fs::path planted = h.work / file;
      c.plant(planted);
      std::optional<FifoUnblocker> unblock;
      if (fs::is_fifo(planted)) unblock.emplace(planted);
      RunOptions opts;
      for (const auto& [k, v] : h.env()) opts.env[k] = v;
      opts.cwd = h.work;
      opts.stdin_data = "input for the tool\n";
      auto r = run_program(h.proxy("zezid"), opts);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "ran dflt\ninput for the tool\n");
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(HostileInput, NoHomeFolderIsAnErrorNotACrash) {
  // A user id without a password entry (containers, directory-service
  // accounts) and no HOME: the look-up must not load NSS modules, which
  // crashes a static program.
  const fs::path setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || !fs::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv to change the user id";
  const std::string uid = "54321";
  if (fs::exists("/etc/passwd")) {
    ASSERT_EQ(read_file("/etc/passwd").find(":" + uid + ":"), std::string::npos);
  }
  struct Case {
    const char* name;
    std::string role;
    std::vector<std::string> args;
    std::optional<std::string> home;
    int want_exit;
    std::string want_err;
  };
  const std::string no_home = "error: failed to determine brollo home: could not find brollo home dir\n";
  const Case cases[] = {
      {"manager help", "morvel", {"--help"}, std::nullopt, 1, no_home},
      {"manager command", "morvel", {"show"}, std::nullopt, 1, no_home},
      {"proxy, HOME unset", "zezid", {}, std::nullopt, 1, no_home},
      {"proxy, HOME empty", "zezid", {}, "", 1, no_home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions opts;
    opts.env = {{"MORVEL_FORCE_ARG0", c.role}, {"HOME", c.home}};
    opts.cwd = "/";
    opts.args = {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", morvel_exe().string()};
    opts.args.insert(opts.args.end(), c.args.begin(), c.args.end());
    auto r = run_program(setpriv, opts);
    EXPECT_EQ(r.exit_code, c.want_exit) << r.err;
    EXPECT_EQ(r.err, c.want_err);
  }
}

TEST(HostileInput, AWorkingFolderDeeperThanThePathLimitFindsItsToolchainFile) {
  ToolchainHome h;
  h.link_toolchain("dflt");
  h.link_toolchain("other");
  h.settings("default_toolchain = \"dflt\"\n");
  write_file(h.work / "zarn-toolchain", "dflt\n");  // an ancestor's file must not win
  DeepFolder deep(h.work, 8192);
  for (const char* file : {"zarn-toolchain", "zarn-toolchain.toml"}) {
    SCOPED_TRACE(file);
    deep.write(file, std::string_view(file) == "zarn-toolchain" ? "other\n" : "[toolchain]\nchannel = \"other\"\n");
    RunOptions opts;
    for (const auto& [k, v] : h.env()) opts.env[k] = v;
    opts.args = {"-c", deep.cd_command() + " && exec \"$0\"", h.proxy("zezid").string()};
    auto r = run_program("/bin/sh", opts);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "tool: zezid\nsource: toolchain-file\nrecursion: 1\ntoolchain: other\n");
    EXPECT_EQ(r.err, "");
    deep.remove(file);
  }
}

// Bytes of `text` that would act on a terminal: control characters other
// than line breaks, except the colour sequences of our own "error:" prefix.
std::string stray_controls(std::string text) {
  for (std::string_view own : {"\x1b[1;31m", "\x1b[0m"})
    for (auto at = text.find(own); at != std::string::npos; at = text.find(own)) text.erase(at, own.size());
  std::string found;
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) found += fmt::format("\\x{:02x}", c);
  return found;
}

TEST(HostileInput, NamesWithControlCharactersAreRefusedAndShownEscaped) {
  struct Case {
    const char* name;
    std::string toolchain_file;  // TOML, written to zarn-toolchain.toml when not empty
    std::map<std::string, std::optional<std::string>> env;
    std::string want_err;
  };
  const Case cases[] = {
      {"a NUL in the toolchain file's channel", "[toolchain]\nchannel = \"dflt\\u0000junk\"\n", {},
       "invalid toolchain name detected in override file '{file}'"},
      {"escape sequences in the channel", "[toolchain]\nchannel = \"\\u001b]0;pwned\\u0007\\u001b[2J\"\n", {},
       "invalid toolchain name detected in override file '{file}'"},
      {"escape sequences in MORVEL_TOOLCHAIN", "", {{"MORVEL_TOOLCHAIN", "\x1b]0;pwned\x07\x1b[2J"}},
       "invalid path toolchain '\\u{1b}]0;pwned\\u{7}\\u{1b}[2J'"},
      {"a NUL in a path toolchain", "[toolchain]\npath = \"{user}\\u0000junk\"\n", {},
       "invalid path toolchain '{user}\\0junk'"},
      {"control characters in a value echoed from the file",
       "[toolchain]\nchannel = \"other\"\npath = \"/\\u001b[2J\"\n", {},
       "cannot specify both channel (other) and path (/\\u{1b}[2J) simultaneously"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome h;
    auto user_dir = h.link_toolchain("dflt");
    h.link_toolchain("other");
    h.settings("default_toolchain = \"other\"\n");
    auto fill = [&](std::string text) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"{file}", (h.work / "zarn-toolchain.toml").string()},
                                {"{user}", user_dir.string()}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
      return text;
    };
    if (!c.toolchain_file.empty()) write_file(h.work / "zarn-toolchain.toml", fill(c.toolchain_file));
    auto env = c.env;
    env["MORVEL_TERM_COLOR"] = "always";  // a terminal would get the bytes as they are
    auto r = h.run_proxy("zezid", {}, env);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, "");  // neither dflt nor anything else ran
    EXPECT_EQ(stray_controls(r.err), "");
    EXPECT_EQ(stray_controls(r.err).empty() ? r.err : "", "\x1b[1;31merror:\x1b[0m " + fill(c.want_err) + "\n");
  }
}

}  // namespace
}  // namespace morvel::test
