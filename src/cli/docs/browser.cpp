#include "cli/docs/browser.hpp"

#include <fmt/format.h>

#include "command/command.hpp"
#include "errors/text.hpp"
#include "process/process.hpp"

namespace morvel::cli::docs {

namespace fs = std::filesystem;

namespace {

// What a URL carries as it is; every other byte is written as %XX.
enum class UrlPart { PathSegment, Fragment };

bool kept(unsigned char c, UrlPart part) {
  if (c <= 0x20 || c >= 0x7f) return false;  // controls, space, DEL and every byte of a non-ASCII character
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '`':
      return false;
    // A name holding one of these would end the segment or the path.
    case '#':
    case '?':
    case '{':
    case '}':
    case '/':
    case '%':
    case '\\':  // a name character here, but a separator to URL parsers
      return part == UrlPart::Fragment;
    default:
      return true;
  }
}

std::string percent_encode(std::string_view s, UrlPart part) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (kept(c, part)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xf];
    }
  }
  return out;
}

}  // namespace

Result<std::string> file_url(const fs::path& file, const std::optional<std::string>& fragment, std::string_view shown) {
  auto invalid = [&] { return std::unexpected(Error::fmt("invalid doc file absolute path `{}`", shown)); };
  if (!file.is_absolute()) return invalid();
  std::string url = "file://";
  for (const fs::path& segment : file.relative_path()) {
    if (!text::is_valid_utf8(segment.native())) return invalid();
    url += '/';
    url += percent_encode(segment.native(), UrlPart::PathSegment);
  }
  if (!file.has_relative_path()) url += '/';
  if (fragment) url += "#" + percent_encode(*fragment, UrlPart::Fragment);
  return url;
}

Result<void> open_browser(const Process& process, const std::string& url, std::string_view path_command) {
  const auto browser = process.var_os("BROWSER");
  const fs::path program = browser ? fs::path(*browser) : fs::path("xdg-open");
  command::Command cmd(program);
  cmd.arg(url)
      .stdin_mode(command::StdioMode::Null)
      .stdout_mode(command::StdioMode::Null)
      .stderr_mode(command::StdioMode::Null);
  auto started = command::spawn_detached(cmd, process);
  if (started) return {};
  // Say what was tried, where the name came from, and a way that needs no browser.
  return std::unexpected(
      Error::fmt("{}\nhelp: set BROWSER to your browser, or run `{}` to print the page's path",
                 started.error().to_alternate_string(), path_command)
          .context(fmt::format("couldn't open browser: could not start `{}`{}", text::display(program),
                               browser ? " (named by BROWSER)" : "")));
}

}  // namespace morvel::cli::docs
