#include "cli/docs/server.hpp"

#include <array>
#include <memory>
#include <utility>

#include "cli/docs/browser.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/fs.hpp"
#include "platform/http_head.hpp"
#include "platform/interrupt.hpp"

namespace morvel::cli::docs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SERVER_TARGET = "morvel::cli::docs";

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> CONTENT_TYPES = {{
    {"js", "text/javascript"},
    {"css", "text/css"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"txt", "text/plain; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"woff2", "font/woff2"},
}};

platform::HttpResponse not_found() { return platform::HttpResponse{404, {}, "404 not found"}; }

// A page that is there but cannot be opened now, for want of descriptors or
// memory, is not missing: the browser is told to ask again.
platform::HttpResponse unavailable() { return platform::HttpResponse{503, {}, "503 service unavailable"}; }

bool short_of_room(const std::error_code& ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system ||
         ec == std::errc::not_enough_memory;
}

// Whether a request's Host names this server: 127.0.0.1 or localhost with
// its port, or no host at all.
bool addressed_here(const std::optional<std::string>& host, std::uint16_t port) {
  if (!host) return true;
  const auto colon = host->rfind(':');
  if (colon == std::string::npos || std::string_view(*host).substr(colon + 1) != std::to_string(port)) return false;
  const std::string_view name = std::string_view(*host).substr(0, colon);
  // Host names are compared without regard to case, as the name system does.
  return name == "127.0.0.1" || platform::http::equals_ignoring_case(name, "localhost");
}

// "C:" at the start of a name: a drive designator, which would make the name
// a path of its own rather than a name inside the root.
bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

// The names of `p` without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

// `p` below `root`, when it lies there; compared name by name.
std::optional<fs::path> below(const fs::path& root, const fs::path& p) {
  const auto r = components(root);
  const auto c = components(p);
  if (c.size() < r.size() || !std::equal(r.begin(), r.end(), c.begin())) return std::nullopt;
  fs::path rest;
  for (auto it = c.begin() + static_cast<std::ptrdiff_t>(r.size()); it != c.end(); ++it) rest /= *it;
  return rest;
}

// The path a request target names inside the root, by the rules of Windows
// paths ("/" and "\" both separate names); none when it tries to leave the
// root. The target is not decoded: "%2e%2e" is a name like any other.
std::optional<fs::path> requested_path(std::string_view target, const fs::path& root) {
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A NUL would cut the name short where the system reads it.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (!path.empty() && path.front() == '\\') return std::nullopt;  // a root of its own
  fs::path file = root;
  bool first = true;
  while (!path.empty()) {
    auto end = path.find_first_of("/\\");
    std::string_view name = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (name.empty()) continue;
    if (name == ".") {
      if (first) return std::nullopt;
      continue;
    }
    if (name == ".." || has_drive_prefix(name)) return std::nullopt;
    file /= fs::path(std::string(name));
    first = false;
  }
  return file;
}

}  // namespace

std::string_view content_type_for(const fs::path& path) {
  constexpr std::string_view OTHER = "application/octet-stream";
  const std::string name = path.filename().native();
  if (name == "..") return OTHER;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return OTHER;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  for (const auto& [ext, type] : CONTENT_TYPES)
    if (ext == extension) return type;
  return OTHER;
}

platform::HttpResponse serve_file(const platform::HttpRequest& request, const ServedRoot& served) {
  if (!addressed_here(request.host, served.port)) return not_found();
  auto requested = requested_path(request.target, served.root);
  if (!requested) return not_found();
  fs::path file = std::move(*requested);
  std::error_code ec;
  if (fs::is_directory(file, ec)) file /= "index.html";
  // Links are followed only while they stay inside the root.
  const fs::path real = fs::canonical(file, ec);
  if (short_of_room(ec)) return unavailable();
  if (ec || !below(served.canonical, real)) return not_found();
  // The file is sent in pieces as the client takes it: a large one never
  // sits whole in memory. The server adds its length after the type.
  std::uint64_t size = 0;
  auto opened = platform::fs::open_regular_file(real, &size);
  if (!opened) return short_of_room(opened.error()) ? unavailable() : not_found();
  platform::HttpResponse response;
  response.headers.emplace_back("content-type", std::string(content_type_for(file)));
  response.body = platform::HttpFileBody{std::move(*opened), size};
  return response;
}

Result<int> serve_docs(const Process& process, const fs::path& root, const Document& doc,
                       std::string_view path_command) {
  auto listener = platform::LoopbackListener::bind();
  if (!listener)
    return std::unexpected(Error::from(IoError::from(listener.error())).context("failed to bind local documentation server"));
  auto port = listener->port();
  if (!port) return std::unexpected(Error::from(IoError::from(port.error())).context("failed to read local address"));

  fs::path page = doc.path;
  if (page.is_absolute()) {
    auto inside = below(root, page);
    if (!inside)
      return std::unexpected(Error::fmt("cannot serve `{}`: it lies outside the documentation folder `{}`",
                                        text::display(page), text::display(root)));
    page = std::move(*inside);
  }
  std::string page_text = text::lossy_utf8(page.native());
  std::replace(page_text.begin(), page_text.end(), '\\', '/');

  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  // Shared with every connection's thread, which may end after this returns.
  auto served = std::make_shared<const ServedRoot>(ServedRoot{root, ec ? root : canonical, *port});
  std::string address = fmt::format("http://127.0.0.1:{}/{}", *port, page_text);
  if (doc.fragment) address += "#" + *doc.fragment;
  // The listener already queues what the browser asks; the address is
  // announced only once the browser has started, since a server whose
  // browser cannot start stops at once.
  TRY(open_browser(process, address, path_command));
  log::info(SERVER_TARGET, "serving docs at {} (press Ctrl-C to stop)", address);

  platform::HttpReports reports{
      [](std::string_view why) { log::warn(SERVER_TARGET, "doc server: connection error: {}", why); },
      [](std::string_view why) { log::warn(SERVER_TARGET, "doc server: failed to accept connection: {}", why); }};
  auto stopped = platform::serve_until_interrupted(
      std::move(*listener), [served](const platform::HttpRequest& r) { return serve_file(r, *served); },
      std::move(reports), platform::HttpLimits{});
  if (!stopped) return std::unexpected(Error::from(IoError::from(stopped.error())).context("doc server failed"));
  return platform::interrupted_exit_code(*stopped);
}

}  // namespace morvel::cli::docs
