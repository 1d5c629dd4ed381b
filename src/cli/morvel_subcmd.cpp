#include "cli/morvel_subcmd.hpp"

#include <algorithm>

namespace morvel::cli {

const std::vector<std::string>& MorvelSubcmd::names() {
  static const std::vector<std::string> list = {
      "install", "uninstall", "dump-testament", "toolchain", "default", "show", "update", "check", "target",
      "component", "override", "run", "which", "doc", "self", "set", "completions"};
  return list;
}

bool MorvelSubcmd::has_subcommand(std::string_view name) {
  const auto& list = names();
  return std::find(list.begin(), list.end(), name) != list.end();
}

engine::Command MorvelSubcmd::define_subcommands(engine::Command cmd) {
  for (const auto& name : names()) {
    engine::Command sub("");
    if (name == "dump-testament")
      sub = engine::Command("dump-testament").about("Dump information about the build").hide();
    else if (name == "self")
      sub = define_self_command();
    else if (name == "set")
      sub = define_set_command();
    else if (name == "completions")
      sub = define_completions_command();
    else
      sub = define_pending_command(name);
    cmd = std::move(cmd).subcommand(std::move(sub));
  }
  return std::move(cmd).bin_name("morvel[EXE]");
}

namespace {
template <class V>
extract::Extracted<MorvelSubcmd> pending(engine::ArgMatches& m) {
  V v;
  static_cast<PendingSubcmd&>(v) = pending_from_matches(m);
  return MorvelSubcmd{std::move(v)};
}

template <class V, class R>
extract::Extracted<MorvelSubcmd> nested(extract::Extracted<R> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return MorvelSubcmd{V{std::move(*r)}};
}
}  // namespace

extract::Extracted<MorvelSubcmd> MorvelSubcmd::from_matches(engine::ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return std::unexpected(extract::missing_subcommand());
  auto& [name, sm] = *sub;
  // The parse result never holds an entry under the empty id; a variant
  // matches only when that holds.
  if (sm.contains_id("")) return std::unexpected(extract::invalid_subcommand(name));
  if (name == "install") return pending<Install>(sm);
  if (name == "uninstall") return pending<Uninstall>(sm);
  if (name == "dump-testament") return MorvelSubcmd{DumpTestament{}};
  if (name == "toolchain") return pending<Toolchain>(sm);
  if (name == "default") return pending<Default>(sm);
  if (name == "show") return pending<Show>(sm);
  if (name == "update") return pending<Update>(sm);
  if (name == "check") return pending<Check>(sm);
  if (name == "target") return pending<Target>(sm);
  if (name == "component") return pending<Component>(sm);
  if (name == "override") return pending<Override>(sm);
  if (name == "run") return pending<Run>(sm);
  if (name == "which") return pending<Which>(sm);
  if (name == "doc") return pending<Doc>(sm);
  if (name == "self") return nested<Self_>(SelfSubcmd::from_matches(sm));
  if (name == "set") return nested<Set>(SetSubcmd::from_matches(sm));
  if (name == "completions") {
    auto c = TRY_TYPED(completions_from_matches(sm));
    return MorvelSubcmd{c};
  }
  return std::unexpected(extract::invalid_subcommand(name));
}

}  // namespace morvel::cli
