// Writing a channel manifest as the installed copy kept in a toolchain. Every
// map is walked in key order and every table writes its keys in one fixed
// order, so the same manifest always gives the same text; the text reads back
// through `Manifest::parse`. Empty "pkg", "renames" and "profiles" tables are
// left out, and "reverse-renames" is never written (parse rebuilds it).

#include "distribution/manifest.hpp"
#include "distribution/toml_emit.hpp"

#include <fmt/format.h>

namespace morvel::dist {

namespace {

void write_component(emit::Writer& w, const Component& c) {
  w.entry("pkg", emit::string(c.pkg));
  w.entry("target", emit::string(c.target_text()));
  w.entry("is_extension", emit::boolean(c.is_extension));
}

void write_target(emit::Writer& w, const std::string& header, const TargetedPackage& tp) {
  w.table(header);
  w.entry("available", emit::boolean(tp.available()));
  // The last archive of each compression wins, as the model allows only one.
  const HashedBinary* by_kind[3] = {nullptr, nullptr, nullptr};
  for (const auto& b : tp.bins) by_kind[static_cast<int>(b.compression)] = &b;
  static constexpr std::pair<std::string_view, std::string_view> KEYS[3] = {
      {"url", "hash"}, {"xz_url", "xz_hash"}, {"zst_url", "zst_hash"}};
  for (int i = 0; i < 3; ++i) {
    if (!by_kind[i]) continue;
    w.entry(KEYS[i].first, emit::string(by_kind[i]->url));
    w.entry(KEYS[i].second, emit::string(by_kind[i]->hash));
  }

  std::vector<const Component*> lists[2];  // components, extensions
  for (const auto& c : tp.components) lists[c.is_extension ? 1 : 0].push_back(&c);
  static constexpr std::string_view LIST_KEYS[2] = {"components", "extensions"};
  // "components" comes before "extensions". An empty list is a plain
  // `key = []` entry, which cannot follow an array-of-tables header of this
  // table; so when the extensions are empty and the components are not, the
  // components are written as an inline array of tables ahead of it.
  const bool inline_components = !lists[0].empty() && lists[1].empty();
  if (lists[0].empty()) w.entry(LIST_KEYS[0], "[]");
  if (inline_components) {
    std::string items = "[\n";
    for (const auto* c : lists[0])
      items += fmt::format("    {{ pkg = {}, target = {}, is_extension = {} }},\n", emit::string(c->pkg),
                           emit::string(c->target_text()), emit::boolean(c->is_extension));
    w.entry(LIST_KEYS[0], items + "]");
  }
  if (lists[1].empty()) w.entry(LIST_KEYS[1], "[]");
  for (int i = inline_components ? 1 : 0; i < 2; ++i) {
    for (const auto* c : lists[i]) {
      w.array_table(header + "." + emit::key(LIST_KEYS[i]));
      write_component(w, *c);
    }
  }
}

}  // namespace

Result<std::string> Manifest::to_toml() const {
  emit::Writer w;
  w.entry("manifest-version", emit::string("2"));
  w.entry("date", emit::string(date));

  for (const auto& [name, pkg] : packages) {
    w.table(emit::path({"pkg", name}));
    w.entry("version", emit::string(pkg.version));
    auto targets = pkg.targets.to_map();
    // A package offering no target still needs its (empty) "target" table.
    if (targets.empty()) w.table(emit::path({"pkg", name, "target"}));
    for (const auto& [target, tp] : targets) write_target(w, emit::path({"pkg", name, "target", target}), tp);
  }

  for (const auto& [old_name, renamed] : renames) {
    w.table(emit::path({"renames", old_name}));
    w.entry("to", emit::string(renamed.to));
  }

  if (!profiles.empty()) {
    w.table("profiles");
    for (const auto& [profile, names] : profiles) w.entry(toolchain::to_string(profile), emit::string_array(names));
  }
  return w.take();
}

}  // namespace morvel::dist
