/*
 * Tests that build update plans from a constructed next manifest, a requested set of component
 * changes and an install prefix seeded on disk, then compare the four component lists the plan
 * produces and any info lines it logs. The `manifest` helper fabricates channel manifests, and
 * `plan_for` writes the installed state into a scratch prefix, opens it as a manifestation and
 * calls `UpdatePlan::build`. Further cases cover requests and manifests that must be refused,
 * `handle_unavailable` in strict and forced modes, and manifest queries for profiles, renames and
 * display names.
 */
#include "distribution/update_plan.hpp"

#include <gtest/gtest.h>

#include "distribution/manifestation.hpp"
#include "dist_support.hpp"
#include "errors/morvel_error.hpp"
#include "support/failure.hpp"

namespace morvel::dist {
namespace {

using namespace morvel::dist::test;

const TargetTuple HOST("x86_64-unknown-linux-gnu");
const TargetTuple WASM("wasm32-unknown-unknown");

// Defaults to a host-targeted, non-extension component, so most cases only name the package.
Component c(std::string pkg, std::optional<TargetTuple> t = HOST, bool ext = false) {
  return Component{std::move(pkg), std::move(t), ext};
}

// A manifest whose "zarn" package for HOST lists `components`; every
// component's package has an archive for its target unless it is in `unavailable`.
Manifest manifest(std::string date, std::vector<Component> components, std::vector<std::string> unavailable = {}) {
  Manifest m;
  m.date = std::move(date);
  for (const auto& comp : components) {
    auto& pkg = m.packages[comp.pkg];
    pkg.version = "1.80.0";
    // Only packages named in `unavailable` get an empty binary list, which is how a component
    // becomes unavailable for download.
    bool avail = std::find(unavailable.begin(), unavailable.end(), comp.pkg) == unavailable.end();
    TargetedPackage tp{avail ? std::vector<HashedBinary>{{"https://x/" + comp.pkg, "h", BinaryCompression::XZ}}
                             : std::vector<HashedBinary>{},
                       {}};
    // A component without a target makes its package a wildcard entry, matching every target.
    if (!comp.target) {
      pkg.targets.value = PackageTargetSet::Wildcard{tp};
    } else {
      // The first targeted component of a package replaces the default target set; later ones add
      // entries to the same map.
      if (!std::holds_alternative<PackageTargetSet::Targeted>(pkg.targets.value))
        pkg.targets.value = PackageTargetSet::Targeted{};
      std::get<PackageTargetSet::Targeted>(pkg.targets.value)[*comp.target] = tp;
    }
  }
  // The "zarn" package is built only for HOST and lists every component, so planning for another
  // host or without "zarn" fails.
  m.packages["zarn"].version = "1.80.0";
  m.packages["zarn"].targets.value = PackageTargetSet::Targeted{{HOST, TargetedPackage{{}, components}}};
  return m;
}

// "zarn-docs" is the only target-less entry, which lets cases check that the wildcard form is kept
// through renames and reinstalls.
std::vector<Component> std_set() { return {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-std")}; }

struct Installed {
  std::optional<std::vector<Component>> config;   // installed-components configuration
  std::vector<std::string> registry;               // registered component names
  std::optional<Manifest> installed;               // installed channel manifest
};

struct Planned {
  Result<UpdatePlan> plan;
  std::string log;
};

// Each part of `setup` is written only when present, so an empty `Installed` stands for a fresh
// install with no configuration, registry or channel manifest.
Planned plan_for(const Installed& setup, const Manifest& next, ComponentChanges changes) {
  Scratch s;
  if (setup.config) {
    Config cfg;
    cfg.components = *setup.config;
    write_file(s.prefix.manifest_file(Config::FILE_NAME), cfg.to_toml().value());
  }
  if (!setup.registry.empty()) {
    std::string lines;
    for (const auto& r : setup.registry) lines += r + "\n";
    write_file(s.prefix.manifest_file("components"), lines);
    // The registry file is always written together with an installer version file holding "3".
    write_file(s.prefix.manifest_file("zarn-installer-version"), "3");
  }
  if (setup.installed) write_file(s.prefix.manifest_file(InstallPrefix::CHANNEL_MANIFEST), setup.installed->to_toml().value());
  Manifestation m = Manifestation::open(s.prefix, HOST).value();
  // Capture starts after the prefix is opened, so `log` holds only what reading the configuration
  // and building the plan emit at info level.
  LogCapture log("info");
  auto config = m.read_config().value();
  auto plan = UpdatePlan::build(m, next, changes, config);
  return {std::move(plan), log.text()};
}

TEST(UpdatePlan, PlansChangesRenamesAndMissingComponents) {
  Manifest today = manifest("2024-05-02", std_set());
  Manifest tomorrow = manifest("2024-05-03", std_set());
  Manifest renamed = manifest("2024-05-03", {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-stdlib")});
  renamed.renames["zarn-std"] = Renamed{"zarn-stdlib"};
  renamed.reverse_renames["zarn-stdlib"] = "zarn-std";
  Manifest docs_targeted = manifest("2024-05-03", {c("zezid"), c("brollo"), c("zarn-docs"), c("zarn-std")});
  Manifest no_brollo = manifest("2024-05-03", {c("zezid"), c("zarn-docs", std::nullopt), c("zarn-std")});
  const auto all = std_set();

  struct Case {
    const char* name;
    Installed setup;
    Manifest next;
    ComponentChanges changes;
    // Additions come first in `final_list`: installed {zezid, brollo}, adding zarn-std and
    // removing brollo gives uninstall {brollo}, install {zarn-std} and final {zarn-std, zezid}.
    std::vector<Component> uninstall, install, final_list, missing;
    std::string log;
  };
  // With a newer manifest every installed component is uninstalled and reinstalled, and adding an
  // installed zezid adds no duplicate and logs nothing, unlike the same-manifest case.
  const std::vector<Case> cases = {
      {"fresh install: only the additions", {}, today, {all, {}}, {}, all, all, {}, ""},
      {"same manifest, nothing asked: empty plan", {all, {}, today}, today, {}, {}, {}, all, {}, ""},
      {"same manifest, adding an installed component: up to date",
       {all, {}, today}, today, {{c("zezid")}, {}}, {}, {}, {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-std")}, {},
       "info: component zezid is up to date\n"},
      {"same manifest, an installed cross target: up to date with its target",
       {std::vector<Component>{c("zezid"), c("zarn-std", WASM)}, {}, manifest("2024-05-02", {c("zezid"), c("zarn-std", WASM)})},
       manifest("2024-05-02", {c("zezid"), c("zarn-std", WASM)}), {{c("zarn-std", WASM)}, {}}, {}, {},
       {c("zarn-std", WASM), c("zezid")}, {},
       "info: component zarn-std for target wasm32-unknown-unknown is up to date\n"},
      {"same manifest: only the differences",
       {std::vector<Component>{c("zezid"), c("brollo")}, {}, today}, today, {{c("zarn-std")}, {c("brollo")}},
       {c("brollo")}, {c("zarn-std")}, {c("zarn-std"), c("zezid")}, {}, ""},
      {"newer manifest: complete reinstall, no up-to-date line",
       {all, {}, today}, tomorrow, {{c("zezid")}, {}}, all, {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-std")},
       {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-std")}, {}, ""},
      {"renamed package replaces the installed one",
       {all, {}, today}, renamed, {}, all, {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-stdlib")},
       {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-stdlib")}, {}, ""},
      {"target-less install kept as the target form the manifest lists",
       {all, {}, today}, docs_targeted, {}, all, {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-std")},
       {c("zezid"), c("brollo"), c("zarn-docs", std::nullopt), c("zarn-std")}, {}, ""},
      {"a component the manifest dropped is missing",
       {all, {}, today}, no_brollo, {}, all, {c("zezid"), c("zarn-docs", std::nullopt), c("zarn-std")},
       {c("zezid"), c("zarn-docs", std::nullopt), c("zarn-std")}, {c("brollo")}, ""},
      {"old-format install (registry, no configuration) gets the default profile",
       {std::nullopt, {"zezid-x86_64-unknown-linux-gnu"}, std::nullopt}, today, {}, all, all, all, {}, ""},
      {"duplicated additions are kept twice", {}, today, {{c("zezid"), c("zezid")}, {}}, {}, {c("zezid"), c("zezid")},
       {c("zezid"), c("zezid")}, {}, ""},
  };
  // Each case runs in its own scratch prefix, so one case's files never affect another.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto [plan, log] = plan_for(k.setup, k.next, k.changes);
    ASSERT_TRUE(plan.has_value()) << plan.error().to_alternate_string();
    EXPECT_EQ(plan->components_to_uninstall, k.uninstall);
    EXPECT_EQ(plan->components_to_install, k.install);
    EXPECT_EQ(plan->final_components, k.final_list);
    EXPECT_EQ(plan->missing_components, k.missing);
    EXPECT_EQ(log, k.log);
  }
}

// Only the start of each error message is compared, so text appended after it does not break a
// case.
TEST(UpdatePlan, RefusesBadRequestsAndBrokenManifests) {
  Manifest today = manifest("2024-05-02", std_set());
  Manifest no_zarn = today;
  no_zarn.packages.erase("zarn");
  Manifest other_host = today;
  // "zarn" now lists only WASM, so HOST lookup fails even though the package exists.
  other_host.packages["zarn"].targets.value = PackageTargetSet::Targeted{{WASM, TargetedPackage{}}};
  struct Case {
    const char* name;
    Installed setup;
    Manifest next;
    ComponentChanges changes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"add and remove the same", {std_set(), {}, today}, today, {{c("zezid")}, {c("zezid")}}, "can't both add and remove components"},
      {"no zarn package", {}, no_zarn, {}, "package not found: 'zarn'"},
      {"zarn not built for the target", {}, other_host, {}, "target 'x86_64-unknown-linux-gnu' not found in channel"},
      {"removal on a fresh install", {}, today, {{}, {c("zezid")}}, "removing component on fresh install?"},
      {"removal of what is not installed", {std::vector<Component>{c("zezid")}, {}, today}, today, {{}, {c("brollo")}},
       "removing package that isn't installed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto [plan, log] = plan_for(k.setup, k.next, k.changes);
    ASSERT_FALSE(plan.has_value());
    EXPECT_TRUE(plan.error().message().starts_with(k.error)) << plan.error().message();
  }
}

TEST(UpdatePlan, UnavailableComponentsFailOrAreSkippedWithForce) {
  // "zarn-docs" has no archive in `next`, and "brollo" is installed but missing from `next`; both
  // are reported, and in that order.
  Manifest next = manifest("2024-05-03", {c("zezid"), c("zarn-docs", std::nullopt), c("zarn-std", WASM)}, {"zarn-docs"});
  Installed setup{std::vector<Component>{c("zezid"), c("brollo"), c("zarn-docs", std::nullopt)}, {}, manifest("2024-05-02", std_set())};

  auto [plan, log] = plan_for(setup, next, {{c("zarn-std", WASM)}, {}});
  ASSERT_TRUE(plan.has_value());
  // Separate copies are used because the forced call edits the plan it is given, and the original
  // plan is still needed at the end to compare the uninstall list.
  auto strict = *plan;
  auto err = handle_unavailable(strict, next, HOST, "nightly-x86_64-unknown-linux-gnu", false);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(),
            "some components are unavailable for download for channel 'nightly-x86_64-unknown-linux-gnu': "
            "'zarn-docs', 'brollo' for target 'x86_64-unknown-linux-gnu'\n"
            "note: sometimes not all components are available in any given nightly");
  // The error must carry a MorvelError in its chain, not just a matching message.
  ASSERT_NE(err.error().find<MorvelError>(), nullptr);

  LogCapture capture("warn");
  auto forced = *plan;
  // With force the call succeeds, logs one warning per skipped component and removes them from the
  // install and final lists.
  ASSERT_TRUE(handle_unavailable(forced, next, HOST, "nightly-x86_64-unknown-linux-gnu", true).has_value());
  EXPECT_EQ(capture.text(), "warn: skipping unavailable component zarn-docs\nwarn: skipping unavailable component brollo\n");
  EXPECT_EQ(forced.components_to_install, (std::vector<Component>{c("zarn-std", WASM), c("zezid")}));
  EXPECT_EQ(forced.final_components, (std::vector<Component>{c("zarn-std", WASM), c("zezid")}));
  // Skipping unavailable components leaves the uninstall list as it was.
  EXPECT_EQ(forced.components_to_uninstall, plan->components_to_uninstall);
}

TEST(ManifestQueries, ProfileComponentsRenamesAndDisplayNames) {
  // Two of the four components are extensions, so without profiles the minimal set is zezid and
  // zarn-docs only.
  Manifest m = manifest("2024-05-02", {c("zezid"), c("zarn-docs", std::nullopt), c("zarn-std", WASM, true), c("zarn-src", std::nullopt, true)});
  // Without profiles: every non-extension component for the target.
  EXPECT_EQ(m.profile_components(Profile::Minimal, HOST).value(), (std::vector<Component>{c("zezid"), c("zarn-docs", std::nullopt)}));
  // Profile names not in the manifest, such as "nonexistent", are dropped, while an extension
  // named in the profile is included with its target-less form.
  m.profiles[Profile::Minimal] = {"zezid", "nonexistent", "zarn-src"};
  EXPECT_EQ(m.profile_components(Profile::Minimal, HOST).value(), (std::vector<Component>{c("zezid"), c("zarn-src", std::nullopt)}));
  // Asking for a profile that the manifest does not define is an error, not an empty list.
  EXPECT_EQ(morvel::test::failure(m.profile_components(Profile::Complete, HOST)).message(), "profile not found: 'complete'");

  m.renames["zarn-stdlib"] = Renamed{"zarn-std"};
  m.reverse_renames["zarn-std"] = "zarn-stdlib";
  // The old name maps to the new one and the WASM target is kept.
  EXPECT_EQ(m.apply_rename(c("zarn-stdlib", WASM, true)), c("zarn-std", WASM));
  // A component with no rename entry gives an empty result rather than itself.
  EXPECT_FALSE(m.apply_rename(c("zezid")).has_value());
  // Display names use the reverse rename and add the target suffix only when the component's
  // target is not the host, so the HOST and target-less cases print a bare name.
  EXPECT_EQ(c("zarn-std", WASM).display_name(m, HOST), "zarn-stdlib-wasm32-unknown-unknown");
  EXPECT_EQ(c("zarn-std", HOST).display_name(m, HOST), "zarn-stdlib");
  EXPECT_EQ(c("zarn-docs", std::nullopt).display_name(m, HOST), "zarn-docs");
}

}  // namespace
}  // namespace morvel::dist
