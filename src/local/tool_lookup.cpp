// From a tool name to a ready command of a toolchain.
//
// A toolchain without the tool gets a command for the bare name, which the
// child's PATH resolves (the brollo home's "bin" folder, where the proxies
// live, comes first), so a missing tool normally starts the proxy again one
// nesting level deeper. At level 20 the missing tool is diagnosed instead.
// Two fallbacks come first: a custom toolchain without brollo borrows the
// brollo of an installed official toolchain, and any toolchain without
// zarn-analyzer uses one found on PATH.

#include <algorithm>
#include <cctype>

#include "local/active.hpp"
#include "local/child_env.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "platform/file_lock.hpp"
#include "platform/path_list.hpp"
#include "platform/platform.hpp"
#include "errors/text.hpp"
#include "utils/utils.hpp"

namespace morvel::local {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TOOL_LOOKUP_TARGET = "morvel::toolchain";
constexpr std::uint32_t DIAGNOSIS_DEPTH = 20;

ComponentStateReader& state_reader() {
  static ComponentStateReader reader;
  return reader;
}

bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

bool is_regular_file_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

template <class T>
Result<T> io_result(std::error_code ec, T value, std::string_view context) {
  if (ec) return std::unexpected(Error::from(IoError::from(ec)).context(std::string(context)));
  return value;
}

// The binary name with the executable suffix, unless it already ends in
// ".exe" (in any case).
std::string normalised_name(std::string_view binary) {
  std::string name(binary);
  if (!text::is_valid_utf8(name)) return name;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) return name;
  return name + std::string(platform::EXE_SUFFIX);
}

// A custom or path toolchain without brollo: the brollo of the first
// installed of nightly, beta and stable, hard-linked into the home's
// "fallback" folder so it runs with the active toolchain's environment.
Result<std::optional<command::Command>> brollo_fallback(const Toolchain& tc) {
  if (!tc.is_custom_or_path()) return std::nullopt;
  if (metadata_readable(tc.binary_file("brollo"))) return std::nullopt;
  auto& cfg = tc.cfg();
  auto host = TRY(cfg.default_host_tuple());
  std::optional<Toolchain> from;
  for (std::string_view channel : {"nightly", "beta", "stable"}) {
    auto partial = TRY(toolchain::PartialToolchainDesc::parse(channel));
    auto desc = TRY(partial.resolve(host));
    if (auto opened = Toolchain::open(cfg, toolchain::LocalToolchainName(std::move(desc)))) {
      from.emplace(std::move(*opened));
      break;
    }
  }
  if (!from) return std::nullopt;

  fs::path source = from->binary_file("brollo");
  fs::path dir = from->cfg().morvel_dir / "fallback";
  std::error_code ec;
  fs::create_directories(dir, ec);
  TRY(io_result(ec, true, "unable to create dir to hold fallback exe"));
  fs::path target = dir / ("brollo" + std::string(platform::EXE_SUFFIX));
  if (metadata_readable(target)) {
    fs::remove(target, ec);
    TRY(io_result(ec, true, "unable to unlink old fallback exe"));
  }
  fs::create_hard_link(source, target, ec);
  TRY(io_result(ec, true, "unable to hard link fallback exe"));
  command::Command cmd(target);
  tc.set_env(cmd);
  return cmd;
}

// A toolchain without zarn-analyzer: the first one on PATH that is not this
// very executable (a proxy of that name would only come back here).
Result<std::optional<command::Command>> analyzer_fallback(const Toolchain& tc, std::string_view binary) {
  if (metadata_readable(tc.binary_file("zarn-analyzer"))) return std::nullopt;
  auto path_var = tc.cfg().process().var("PATH");
  if (!path_var || path_var->empty()) return std::nullopt;
  // Not utils::current_exe: this failure is the plain I/O error, without the
  // "could not locate working directory" context that belongs to start-up.
  std::error_code exe_ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", exe_ec);
  if (exe_ec) return std::unexpected(Error::from(IoError::from(exe_ec)));
  for (const auto& entry : platform::split_path_list(*path_var)) {
    fs::path candidate = entry / fs::path(binary);
    if (!is_regular_file_followed(candidate)) continue;
    std::error_code ec;
    bool same = fs::equivalent(candidate, self, ec);
    if (ec || same) continue;  // an unanswerable question counts as the same file
    command::Command cmd(candidate);
    tc.set_env(cmd);
    return cmd;
  }
  return std::nullopt;
}

Error missing_tool_error(const Toolchain& tc, const std::string& name_text) {
  if (tc.is_custom_or_path())
    return Error::fmt(
        "'{}' is not installed for the custom toolchain '{}'.\nnote: this is a custom toolchain, which cannot use "
        "`morvel component add`\nhelp: if you built this toolchain from source, and used `morvel toolchain link`, "
        "then you may be able to build the component with `x.py`",
        name_text, tc.name().to_string());

  const auto& desc = *tc.name().named()->official();
  const std::string desc_text = desc.to_string();
  auto& reader = state_reader();
  if (!reader) return Error::fmt("the components of toolchain '{}' cannot be read by this program", desc_text);
  auto rows = reader(tc);
  if (!rows) return rows.error();
  auto component = component_for_bin(name_text);
  if (!component) return Error::fmt("Unknown binary '{}' in official toolchain '{}'.", name_text, desc_text);
  auto row = std::find_if(rows->begin(), rows->end(), [&](const ComponentState& r) { return r.short_name == *component; });
  // The toolchain's manifest does not list the component at all (another
  // release's layout, or a damaged record): say which, and where to look.
  if (row == rows->end())
    return Error::fmt(
        "the toolchain '{}' has no component '{}', which provides '{}'\nhelp: run `morvel component list --toolchain "
        "{}` to see the components it has",
        desc_text, *component, name_text, tc.name().to_string());
  if (!row->available)
    return Error::fmt("the '{}' component which provides the command '{}' is not available for the '{}' toolchain",
                      row->short_name, name_text, desc_text);
  if (row->installed)
    return Error::fmt("the '{}' binary, normally provided by the '{}' component, is not applicable to the '{}' toolchain",
                      name_text, row->short_name, desc_text);
  auto default_name = default_toolchain(tc.cfg());
  if (!default_name) return default_name.error();
  std::string suffix;
  if (!(*default_name && toolchain::LocalToolchainName(**default_name) == tc.name()))
    suffix = fmt::format("--toolchain {} ", tc.name().to_string());
  return Error::fmt("'{}' is not installed for the toolchain '{}'.\nhelp: run `morvel component add {}{}` to install it",
                    name_text, desc_text, suffix, *component);
}

}  // namespace

std::optional<std::string_view> component_for_bin(std::string_view binary) {
  if (binary.size() >= 4 && binary.substr(binary.size() - 4) == ".exe") binary.remove_suffix(4);
  struct Entry {
    std::string_view tool, component;
  };
  static constexpr Entry table[] = {
      {"zezid", "zezid"},   {"revoved", "zezid"},        {"zarn-lldb", "zezid"},      {"zarn-gdb", "zezid"},
      {"zarn-gdbgui", "zezid"}, {"brollo", "brollo"},    {"tolsk", "tolsk"},          {"brollo-snarp", "snarp"},
      {"snarp-driver", "snarp"}, {"brollo-ivrik", "ivrik"}, {"vediviz", "vediviz"},   {"brollo-fmt", "vediviz"},
  };
  for (const auto& e : table)
    if (e.tool == binary) return e.component;
  return std::nullopt;
}

void set_component_state_reader(ComponentStateReader reader) { state_reader() = std::move(reader); }

Result<command::Command> Toolchain::command(std::string_view binary) const {
  if (binary == "brollo" || binary == "brollo.exe") {
    if (auto cmd = TRY(brollo_fallback(*this))) {
      log::info(TOOL_LOOKUP_TARGET, "`brollo` is unavailable for the active toolchain");
      log::info(TOOL_LOOKUP_TARGET, "falling back to \"{}\"", cmd->program().string());
      return std::move(*cmd);
    }
  } else if (binary == "zarn-analyzer" || binary == "zarn-analyzer.exe") {
    if (auto cmd = TRY(analyzer_fallback(*this, binary))) {
      log::info(TOOL_LOOKUP_TARGET, "`zarn-analyzer` is unavailable for the active toolchain");
      log::info(TOOL_LOOKUP_TARGET, "falling back to \"{}\"", cmd->program().string());
      return std::move(*cmd);
    }
  }
  return create_command(binary);
}

namespace {

// An official toolchain another process is still installing has its folder
// before its tools: wait until that install has ended (the lock file exists
// only where an install ever ran, so this costs nothing elsewhere). When
// this process is the installer (an update asking the installed compiler for
// its version), or descends from the process that holds the lock (that
// question reaching the `zezid` proxy), there is nothing to wait for.
void wait_for_install(const Toolchain& tc) {
  const auto* named = tc.name().named();
  if (!named || !named->official()) return;
  const std::string name = tc.path().filename().string();
  platform::ReentrantFileLock::wait_released(install_lock_path(tc.path().parent_path(), name),
                                             [&] { utils::say_waiting_for(name); });
}

}  // namespace

fs::path install_lock_path(const fs::path& toolchains_dir, std::string_view name) {
  return toolchains_dir / fmt::format(".{}.lock", name);
}

Result<command::Command> Toolchain::create_command(std::string_view binary) const {
  const std::string name = normalised_name(binary);
  fs::path bin_path = m_path / "bin" / name;
  fs::path program;
  bool present = is_regular_file_followed(bin_path);
  if (!present) {
    wait_for_install(*this);
    present = is_regular_file_followed(bin_path);
  }
  if (present) {
    program = bin_path;
  } else if (recursion_count_unsigned(m_cfg->process()) >= DIAGNOSIS_DEPTH) {
    return std::unexpected(missing_tool_error(*this, text::lossy_utf8(name)));
  } else {
    program = name;
  }
  command::Command cmd(program);
  set_env(cmd);

  // A BROLLO that links to this program would send the tool's own brollo
  // calls back through the proxy; point it at the toolchain's brollo.
  if (fs::path(name).stem() == "brollo" && program.is_absolute()) {
    if (auto brollo = m_cfg->process().var_os("BROLLO")) {
      std::error_code ec;
      fs::path target = fs::read_symlink(*brollo, ec);
      if (!ec && target.stem() == "morvel") cmd.env("BROLLO", program.string());
    }
  }
  return cmd;
}

}  // namespace morvel::local
