/*
 * Chooses the distribution server from the environment and moves URLs onto it. non_empty treats an
 * unset or empty variable as nothing, so dist_root_server_from_env tries MORVEL_DIST_SERVER, then
 * MORVEL_DIST_ROOT, then the default. default_dist_server then puts the chosen server in place of
 * the default inside a URL.
 */
#include "config/dist_server.hpp"

#include "errors/text.hpp"
#include "log/log.hpp"

namespace morvel::config {
namespace {

// The value when set and not empty; nothing when unset or empty; the
// environment-variable error when it is not valid Unicode.
Result<std::optional<std::string>> non_empty(const Process& process, std::string_view name) {
  auto v = process.var(name);
  if (v) return v->empty() ? std::nullopt : std::optional<std::string>(std::move(*v));
  if (v.error().kind == VarError::Kind::NotPresent) return std::nullopt;
  return std::unexpected(Error::from(v.error()));
}

}  // namespace

Result<std::string> dist_root_server_from_env(const Process& process) {
  auto server = TRY(non_empty(process, "MORVEL_DIST_SERVER"));
  if (server) {
    log::trace("morvel::config", "`MORVEL_DIST_SERVER` has been set to `{}`", text::redact_userinfo(*server));
    return *server;
  }
  auto root = TRY(non_empty(process, "MORVEL_DIST_ROOT"));
  if (root) {
    log::trace("morvel::config", "`MORVEL_DIST_ROOT` has been set to `{}`", text::redact_userinfo(*root));
    // Only the "/dist" at the very end goes, once: "x/dist" becomes "x", while "x/dist/y" stays as
    // it is.
    if (root->size() > 4 && root->ends_with("/dist")) root->resize(root->size() - 5);
    return *root;
  }
  return std::string(DEFAULT_DIST_SERVER);
}

std::string default_dist_server(std::string_view url, std::string_view server) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // The text between hits is copied unchanged, and each search starts just past the last
    // replaced default, so the inserted server is never scanned again.
    std::size_t hit = url.find(DEFAULT_DIST_SERVER, pos);
    if (hit == std::string_view::npos) break;
    out.append(url, pos, hit - pos);
    out += server;
    pos = hit + DEFAULT_DIST_SERVER.size();
  }
  out.append(url, pos);
  return out;
}

}  // namespace morvel::config
