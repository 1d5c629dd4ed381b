/*
 * Builds a tool's child environment. set_env calls set_ldpath, which uses insert_path_var to put
 * the toolchain's "lib" folder and the brollo home's "bin" folder in front of the inherited lists
 * without duplicating entries, compared by path_key; it then sets the home, toolchain and nesting
 * variables. The nesting count is read with parse_decimal, which falls back to 0 on bad text.
 */
#include "local/child_env.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "config/home.hpp"
#include "platform/path_list.hpp"
#include "process/process.hpp"

namespace morvel::local {
namespace {

namespace fs = std::filesystem;

// Accepts an optional sign and decimal digits only, checked against Int's range. Example for
// int32: "-2147483648" has magnitude max+1 and is accepted; "2147483648" is refused; "+7" gives 7;
// " 7" or "7x" give nothing.
template <class Int>
std::optional<Int> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the magnitude wide enough to hold the most negative value.
  std::uint64_t magnitude = 0;
  // Digit strings too long even for 64 bits make from_chars report out of range, giving nothing.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + 1) return std::nullopt;
    return static_cast<Int>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
  return static_cast<Int>(magnitude);
}

// A key that two paths naming the same folder share: a leading root, then
// the names joined by '/'; empty components (doubled or trailing
// separators) and "." do not count.
std::string path_key(std::string_view p) {
  // Example: "/a//b/./" and "/a/b" both give "/a/b"; ".." is kept as a name, so "a/../b" and "b"
  // differ.
  std::string key;
  key.reserve(p.size() + 1);
  if (p.starts_with('/')) key.push_back('/');
  bool first = true;
  while (!p.empty()) {
    std::size_t end = p.find('/');
    std::string_view part = p.substr(0, end);
    if (!part.empty() && part != ".") {
      if (!first) key.push_back('/');
      key.append(part);
      first = false;
    }
    if (end == std::string_view::npos) break;
    p.remove_prefix(end + 1);
  }
  return key;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return path_key(a.native()) == path_key(b.native()); }

std::int32_t recursion_count_signed(const Process& process) {
  auto v = process.var("ZARN_RECURSION_COUNT");
  if (!v) return 0;
  return parse_decimal<std::int32_t>(*v, true).value_or(0);
}

std::uint32_t recursion_count_unsigned(const Process& process) {
  auto v = process.var("ZARN_RECURSION_COUNT");
  if (!v) return 0;
  return parse_decimal<std::uint32_t>(*v, false).value_or(0);
}

void insert_path_var(const Process& process, std::string_view name, const std::vector<fs::path>& front,
                     const std::optional<fs::path>& behind, command::Command& cmd) {
  std::vector<fs::path> list;
  auto current = process.var(name);
  // An unset or empty variable starts as an empty list.
  if (current && !current->empty()) list = platform::split_path_list(*current);
  std::vector<std::string> keys;
  for (const auto& e : list) keys.push_back(path_key(e.native()));
  // The keys stay parallel to the list, so later additions see earlier ones as present.
  auto add = [&](const fs::path& entry, bool at_front) {
    std::string key = path_key(entry.native());
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    list.insert(at_front ? list.begin() : list.end(), entry);
    keys.insert(at_front ? keys.begin() : keys.end(), std::move(key));
  };
  if (!list.empty()) {
    // From the last to the first, each to the very front: they end up in order.
    for (auto it = front.rbegin(); it != front.rend(); ++it) add(*it, true);
  } else {
    // With nothing inherited, `front` is taken as given, without removing repeats among its own
    // entries.
    list = front;
    for (const auto& e : list) keys.push_back(path_key(e.native()));
  }
  if (behind) add(*behind, false);
  if (auto joined = platform::join_path_list(list)) cmd.env(std::string(name), std::move(*joined));
}

void set_ldpath(const Process& process, const fs::path& toolchain_dir, command::Command& cmd) {
  insert_path_var(process, "LD_LIBRARY_PATH", {toolchain_dir / "lib"}, std::nullopt, cmd);

  std::vector<fs::path> front;
  if (auto home = config::brollo_home(process)) front.push_back(*home / "bin");
  std::optional<fs::path> behind;
  auto mode = process.var("MORVEL_WINDOWS_PATH_ADD_BIN");
  // "1" puts the toolchain's "bin" in front, after the home's "bin"; "0" leaves it out; any other
  // value or none appends it at the end.
  if (mode && *mode == "1") front.push_back(toolchain_dir / "bin");
  else if (!(mode && *mode == "0")) behind = toolchain_dir / "bin";
  insert_path_var(process, "PATH", front, behind, cmd);
}

void set_env(const Process& process, const ToolchainEnv& tc, command::Command& cmd) {
  set_ldpath(process, tc.toolchain_dir, cmd);
  if (auto home = config::brollo_home(process)) cmd.env("BROLLO_HOME", home->string());
  // Example: an inherited "2147483647" becomes 2147483648 unsigned and is written as
  // "-2147483648"; an invalid value counts as 0 and gives "1".
  auto count = static_cast<std::uint32_t>(recursion_count_signed(process)) + 1u;  // wraps within 32 bits
  cmd.env("ZARN_RECURSION_COUNT", std::to_string(static_cast<std::int32_t>(count)));
  cmd.env("MORVEL_TOOLCHAIN", tc.name);
  cmd.env("MORVEL_HOME", tc.morvel_home.string());
}

}  // namespace morvel::local
