// Writing "settings.toml".
//
// The layout is fixed so that the file reads the same after every change:
// the root keys in the order version, default_host_tuple, default_toolchain,
// profile, pgp_keys, auto_self_update, auto_install (absent ones left out),
// an empty line, the [overrides] header (always, even for no overrides) and
// one line per override in ascending key order; line feeds only.
//
// Each value is written in the first TOML string form that holds it:
// double quotes when nothing needs escaping, single quotes (a literal string,
// so Windows paths keep their backslashes) when only quotes or backslashes
// do, else double quotes with escapes. Override keys are bare when they are
// made of letters, digits, '-' and '_' only.

#include "settings/settings.hpp"

#include "errors/debug_text.hpp"
#include "errors/deserialise.hpp"

namespace morvel::settings {
namespace {

// Codes below 32 other than tab and line feed, and DEL.
bool is_control(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t' && c != '\n') || u == 0x7f;
}

bool has_any(std::string_view s, auto pred) {
  for (char c : s)
    if (pred(c)) return true;
  return false;
}

std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (is_control(c)) out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        else out += c;
    }
  }
  out += '"';
  return out;
}

std::string quote_value(std::string_view text) {
  auto line_feed_or_control = [](char c) { return c == '\n' || is_control(c); };
  if (!has_any(text, [&](char c) { return c == '"' || c == '\\' || line_feed_or_control(c); }))
    return fmt::format("\"{}\"", text);
  if (!has_any(text, [&](char c) { return c == '\'' || line_feed_or_control(c); }))
    return fmt::format("'{}'", text);
  return escaped(text);
}

std::string quote_key(std::string_view key) {
  auto bare = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  if (!key.empty() && !has_any(key, [&](char c) { return !bare(c); })) return std::string(key);
  if (has_any(key, [](char c) { return c == '"' || c == '\\'; }) &&
      !has_any(key, [](char c) { return c == '\'' || c == '\n' || is_control(c); }))
    return fmt::format("'{}'", key);
  return escaped(key);
}

}  // namespace

std::string_view to_string(MetadataVersion v) { return METADATA_VERSION_TEXTS[static_cast<std::size_t>(v)]; }
std::string_view to_string(SelfUpdateMode m) { return SELF_UPDATE_MODE_TEXTS[static_cast<std::size_t>(m)]; }
std::string_view to_string(AutoInstallMode m) { return AUTO_INSTALL_MODE_TEXTS[static_cast<std::size_t>(m)]; }

std::string Settings::stringify() const {
  std::string out;
  auto line = [&](std::string_view key, std::string_view value) {
    out += fmt::format("{} = {}\n", key, quote_value(value));
  };
  line("version", to_string(version));
  if (default_host_tuple) line("default_host_tuple", *default_host_tuple);
  if (default_toolchain) line("default_toolchain", *default_toolchain);
  if (profile) line("profile", toolchain::to_string(*profile));
  if (pgp_keys) line("pgp_keys", *pgp_keys);
  if (auto_self_update) line("auto_self_update", to_string(*auto_self_update));
  if (auto_install) line("auto_install", to_string(*auto_install));
  out += "\n[overrides]\n";
  for (const auto& [dir, name] : overrides) out += fmt::format("{} = {}\n", quote_key(dir), quote_value(name));
  return out;
}

std::string Settings::debug() const {
  constexpr std::array<std::string_view, 2> versions = {"V2", "V12"};
  constexpr std::array<std::string_view, 3> modes = {"Enable", "Disable", "CheckOnly"};
  auto mode = [&](auto m) { return dbg::unit(std::string(modes[static_cast<std::size_t>(m)])); };
  std::vector<std::pair<dbg::Value, dbg::Value>> entries;
  for (const auto& [k, v] : overrides) entries.emplace_back(dbg::str(k), dbg::str(v));
  return dbg::record("Settings",
                     {{"version", dbg::unit(std::string(versions[static_cast<std::size_t>(version)]))},
                      {"default_host_tuple", dbg::option_str(default_host_tuple)},
                      {"default_toolchain", dbg::option_str(default_toolchain)},
                      {"profile", dbg::option(profile, [](toolchain::Profile p) {
                         return dbg::unit(std::string(toolchain::debug_name(p)));
                       })},
                      {"overrides", dbg::map(std::move(entries))},
                      {"pgp_keys", dbg::option_str(pgp_keys)},
                      {"auto_self_update", dbg::option(auto_self_update, mode)},
                      {"auto_install", dbg::option(auto_install, mode)}})
      .render();
}

}  // namespace morvel::settings
