// Official toolchains from the distribution server: installing (also twice
// at once), adding and removing components with suggestions for unknown
// names, the list of channel-tracking toolchains, and installing the active
// toolchain on demand.
#include "install/distributable.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "install/channels.hpp"
#include "install/install_kind.hpp"
#include "install/known_targets.hpp"
#include "install/on_demand_installer.hpp"
#include "local/on_demand.hpp"
#include "unit/distribution/install_road_fixture.hpp"
#include "utils/similarity.hpp"

namespace morvel::install {
namespace {

using namespace morvel::dist::test;
using dist::Component;
using morvel::test::standard_channel;

// Fixture for every test below: the constructor publishes a stable channel to the fixture's
// distribution tree before each test body runs, so any install of desc("stable") finds a channel
// to fetch.
class Distributable : public InstallRoad {
 protected:
  Distributable() { tree.publish(standard_channel("stable", "2024-05-02", "1.80.0")); }

  // Installs the stable toolchain with the given extra components and returns the toolchain half
  // of the pair that install gives back. A failed install is reported as a non-fatal test failure,
  // using the error's alternate text.
  DistToolchain installed(std::vector<std::string> components = {}) {
    auto r = DistToolchain::install(options(desc("stable"), std::move(components)));
    if (!r) ADD_FAILURE() << r.error().to_alternate_string();
    return std::move(r->second);
  }
};

// Damerau-Levenshtein distance, used to pick suggestions below. Swapping two adjacent letters
// counts as one edit: "zarnc" and "zanrc" give 1. "ca" to "abc" gives 2 (a transposition, then an
// insertion), so an edit is allowed to touch an already transposed pair. The "zäh" case expects
// one edit, so the distance is counted in characters, not bytes.
TEST(Similarity, DamerauLevenshtein) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t want;
  };
  for (const auto& k : std::vector<Case>{{"", "", 0},          {"zarnc", "zarnc", 0}, {"zarnc", "zanrc", 1},
                                         {"ca", "abc", 2},      {"brollo", "", 6},     {"zarn-std", "zarn-sdt", 1},
                                         {"zäh", "zah", 1},     {"ab", "ba", 1},       {"zarn-docs", "zarn-src", 3}}) {
    SCOPED_TRACE(std::string(k.a) + " / " + k.b);
    EXPECT_EQ(utils::damerau_levenshtein(k.a, k.b), k.want);
  }
}

// The known-target table has a fixed size and must stay sorted. Lookup only matches the exact
// tuple, and case matters: "WASM32-..." is refused although the lowercase form is listed.
TEST(KnownTargets, FindsExactTuplesOnly) {
  EXPECT_EQ(known_targets().size(), 332u);
  EXPECT_TRUE(std::is_sorted(known_targets().begin(), known_targets().end()));
  EXPECT_EQ(find_known_target("wasm32-unknown-unknown"), "wasm32-unknown-unknown");
  EXPECT_EQ(find_known_target("aarch64-apple-darwin"), "aarch64-apple-darwin");
  EXPECT_EQ(find_known_target("xtensa-esp32s3-none-elf"), "xtensa-esp32s3-none-elf");
  EXPECT_FALSE(find_known_target("WASM32-unknown-unknown"));
  EXPECT_FALSE(find_known_target("x86_64-made-up-os"));
}

// Adds one host component and one foreign-target component, then checks the files on disk, the
// component listing, and that removal takes away only the removed target's folder.
TEST_F(Distributable, InstallThenAddAndRemoveComponents) {
  DistToolchain tc = installed();
  const toolchain::TargetTuple wasm("wasm32-unknown-unknown");
  // The sources are listed without a target: asking for the host's gives the wildcard form.
  ASSERT_TRUE(tc.add_component({Component{"zarn-src", HOST_TUPLE, false}, Component{"zarn-std", wasm, false}}).has_value());
  // Both archives were unpacked into the toolchain folder: the sources sit under src, the wasm std
  // under its own target folder.
  EXPECT_TRUE(fs::exists(tc.toolchain().path() / "lib/zarnlib/src/zarn/lib.zn"));
  EXPECT_TRUE(fs::exists(tc.toolchain().path() / "lib/zarnlib/wasm32-unknown-unknown/lib/libstd.zlib"));
  // Each row of components() has a name and an installed flag; row() finds a row by exact name, or
  // returns rows.end().
  auto rows = tc.components().value();
  auto row = [&](std::string_view name) {
    return std::find_if(rows.begin(), rows.end(), [&](const dist::ComponentInfo& r) { return r.name == name; });
  };
  ASSERT_NE(row("zarn-src"), rows.end());
  EXPECT_TRUE(row("zarn-src")->installed);

  // After the wasm std is removed, its target folder is gone but the host compiler binary under
  // bin/zezid stays.
  ASSERT_TRUE(tc.remove_component(Component{"zarn-std", wasm, false}).has_value());
  EXPECT_FALSE(fs::exists(tc.toolchain().path() / "lib/zarnlib/wasm32-unknown-unknown"));
  EXPECT_TRUE(fs::exists(tc.toolchain().path() / "bin/zezid"));
}

// Each refused request must fail, and its message must begin with the expected text. starts_with
// leaves room for extra help lines after it. The toolchain folder snapshot must equal the one
// taken before, so a refusal never applies part of a request.
TEST_F(Distributable, UnknownNamesAreRefusedWithSuggestions) {
  DistToolchain tc = installed();
  auto before = snapshot(tc.toolchain().path());
  struct Case {
    const char* name;
    std::function<Result<void>()> act;
    std::string message;
  };
  // The second case names a valid component and an unknown one, and it also expects an unchanged
  // folder. So every name is checked before anything is added.
  const std::vector<Case> cases = {
      {"unknown component, close to one",
       [&] { return tc.add_component({Component{"zarn-sr", std::nullopt, false}}); },
       "toolchain 'stable-x86_64-unknown-linux-gnu' does not contain component 'zarn-sr'\nhelp: did you mean 'zarn-src'?"},
      {"the second of two is unknown: nothing is added",
       [&] { return tc.add_component({Component{"zarn-src", std::nullopt, false}, Component{"frobnicator", std::nullopt, false}}); },
       "toolchain 'stable-x86_64-unknown-linux-gnu' does not contain component 'frobnicator'"},
      {"a known platform the channel does not build",
       [&] { return tc.add_component({Component{"zarn-std", toolchain::TargetTuple("aarch64-apple-darwin"), false}}); },
       "toolchain 'stable-x86_64-unknown-linux-gnu' has no prebuilt artifacts available for target 'aarch64-apple-darwin'"},
      {"a made-up platform",
       [&] { return tc.add_component({Component{"zarn-std", toolchain::TargetTuple("x86_64-unknown-linux-gnx"), false}}); },
       "toolchain 'stable-x86_64-unknown-linux-gnu' does not support target 'x86_64-unknown-linux-gnx'"},
      {"removing a target that is not installed",
       [&] { return tc.remove_component(Component{"zarn-std", toolchain::TargetTuple("wasm32-unknown-unknown"), false}); },
       "toolchain 'stable-x86_64-unknown-linux-gnu' does not have target 'wasm32-unknown-unknown' installed"},
  };
  // Cases run in order against the same toolchain, so each one also shows that the refusals before
  // it left the toolchain untouched.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = k.act();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(k.message)) << r.error().message();
    EXPECT_EQ(snapshot(tc.toolchain().path()), before);
  }
}

TEST_F(Distributable, SuggestionsPickTheClosestWithinThreeEdits) {
  DistToolchain tc = installed();
  // The suggestion search compares the request against both the installed manifest and the
  // configured component list.
  auto m = tc.load_installed_manifest().value();
  auto installed_list = tc.get_manifestation().value().read_config().value()->components;
  auto suggest = [&](Component c, bool only_installed = false) {
    return tc.component_suggestion(c, installed_list, m, only_installed);
  };
  // One substitution away from the compiler's name, so the compiler is suggested.
  EXPECT_EQ(suggest({"zezix", HOST_TUPLE, false}), "zezid");
  // Only the target differs: the suggestion is the listed target.
  EXPECT_EQ(suggest({"zarn-std", toolchain::TargetTuple("wasm32-unknown-unknowm"), false}), "wasm32-unknown-unknown");
  EXPECT_EQ(suggest({"zarn-doks", std::nullopt, false}), "zarn-docs");
  // Three edits still give a suggestion, four do not.
  EXPECT_EQ(suggest({"zarn-dxxx", std::nullopt, false}), "zarn-docs");
  // "zarn-dxxxx" against "zarn-docs" takes three substitutions plus one deletion, four edits in
  // all.
  EXPECT_EQ(suggest({"zarn-dxxxx", std::nullopt, false}), std::nullopt);
  // Among installed components only: zarn-src is listed but not installed.
  EXPECT_NE(suggest({"zarn-sr", std::nullopt, false}, true), "zarn-src");
}

// Two threads run the same install of a missing toolchain at once. Exactly one must report
// Installed and the other Unchanged.
TEST_F(Distributable, TwoInstallsAtOnceDoNotInterleave) {
  // Both see a missing toolchain; the second waits for the first, then finds it installed.
  std::vector<Result<local::UpdateSummaryStatus>> results(2, local::UpdateSummaryStatus::unchanged());
  std::vector<InstallKind> kinds_to_run;
  // Each thread needs its own InstallKind, because install() consumes its value with std::move.
  for (int i = 0; i < 2; ++i) kinds_to_run.emplace_back(Dist{options(desc("stable"))});
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] { results[i] = std::move(kinds_to_run[i]).install(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  std::vector<local::UpdateSummaryStatus::Kind> kinds{results[0]->kind, results[1]->kind};
  // Sorting removes the dependence on which thread won the race.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector{local::UpdateSummaryStatus::Kind::Installed, local::UpdateSummaryStatus::Kind::Unchanged}));
  // One install's worth of archives was fetched.
  EXPECT_EQ(io->component_requests().size(), 4u);
}

// The installed compiler is a script that notes each run. An update of an
// unchanged channel never runs it; an update that changes the toolchain runs
// it once, before its files are replaced, and reports what it said.
TEST_F(Distributable, UpdateAsksTheOldCompilerOnlyBeforeAChange) {
  DistToolchain tc = installed();
  const fs::path runs = scratch / "zezid-runs";
  const fs::path zezid = tc.toolchain().path() / "bin/zezid";
  // The compiler binary is replaced by a shell script. Each run appends "run" to the runs file and
  // prints a fixed old version line.
  fs::remove(zezid);
  morvel::test::write_file(zezid, "#!/bin/sh\necho run >> '" + runs.string() + "'\necho 'zezid 1.80.0 (old build)'\n");
  // The script needs execute permission so the update can run it.
  fs::permissions(zezid, fs::perms(0755));
  // Each call builds an update from the version installed now, with downgrades refused, and runs
  // it through InstallKind.
  auto update = [&] {
    return InstallKind(Dist{tc.installed_version(options(desc("stable")), DistToolchain::AllowDowngrade::No)}).install();
  };

  auto unchanged = update();
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().to_alternate_string();
  EXPECT_EQ(*unchanged, local::UpdateSummaryStatus::unchanged());
  // The first update of an unchanged channel leaves no runs file, so the script was never run.
  EXPECT_FALSE(fs::exists(runs));

  auto newer = standard_channel("stable", "2024-06-13", "1.81.0");
  tree.publish(newer);
  auto updated = update();
  ASSERT_TRUE(updated.has_value()) << updated.error().to_alternate_string();
  EXPECT_EQ(updated->kind, local::UpdateSummaryStatus::Kind::Updated);
  EXPECT_EQ(updated->previous_version, "zezid 1.80.0 (old build)");
  ASSERT_TRUE(fs::exists(runs));
  // Exactly one line: the old compiler ran once during the changing update.
  EXPECT_EQ(morvel::test::read_file(runs), "run\n");
  // After the update the toolchain reports the newer channel's version line, so its files were
  // replaced after the script ran.
  EXPECT_EQ(tc.toolchain().zezid_version(), morvel::test::zezid_version_line(newer));
}

// A toolchain pinned to a date (nightly-2024-05-06) is installed but not listed. Only the stable
// toolchain, which tracks its channel, is listed.
TEST_F(Distributable, ChannelsListOnlyTrackingToolchains) {
  installed();
  tree.publish(standard_channel("nightly", "2024-05-06", "1.82.0"));
  ASSERT_TRUE(DistToolchain::install(options(desc("nightly", "2024-05-06"))).has_value());
  auto listed = list_channels(cfg()).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first.to_string(), "stable-x86_64-unknown-linux-gnu");

  const DistToolchain& tc = listed[0].second;
  // A name that ends in a target tuple is split into component and target, which gives zarn-std
  // for the host.
  EXPECT_EQ(list_components_step("zarn-std-x86_64-unknown-linux-gnu", tc, std::nullopt).value(),
            (Component{"zarn-std", HOST_TUPLE, false}));
  // A name the manifest does not know is kept with the given target and marked as an extension.
  auto fresh = list_components_step("frobnicator", tc, HOST_TUPLE).value();
  EXPECT_EQ(fresh, (Component{"frobnicator", HOST_TUPLE, true}));
  EXPECT_TRUE(fresh.is_extension);
}

TEST_F(Distributable, OnDemandInstallReportsItself) {
  // A global hook is registered. The Reset guard's destructor clears it even when an ASSERT
  // returns early, so later tests never see it.
  register_dist_installer();
  struct Reset {
    ~Reset() { local::set_dist_installer(nullptr); }
  } reset;
  // Without this flag, ensure_installed would not install the missing toolchain on its own.
  cfg().allow_auto_install = true;
  LogCapture log("info");
  // The override asks for an extra component and target, so the on-demand install must fetch both,
  // not just the base toolchain.
  auto wanted = local::OfficialOverride{desc("stable"), {"zarn-src"}, {"wasm32-unknown-unknown"}, std::nullopt};
  auto r = local::ensure_installed(cfg(), wanted, config::ForceNonHost::Yes, local::Verbose::No);
  ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  EXPECT_EQ(r->first.kind, local::UpdateSummaryStatus::Kind::Installed);
  // The report goes through the log; the capture at info level holds both the warn lines and the
  // info line checked below.
  local::auto_install_report(cfg(), r->second.name(), r->first);
  EXPECT_TRUE(log.contains("warn: the missing active toolchain `stable-x86_64-unknown-linux-gnu` has been auto-installed\n"
                           "warn: this might cause morvel commands to take longer time to finish than expected\n"
                           "info: you may opt out with `MORVEL_AUTO_INSTALL=0` or `morvel set auto-install disable`\n"))
      << log.text();
  EXPECT_TRUE(fs::exists(r->second.path() / "lib/zarnlib/src/zarn/lib.zn"));

  // Everything present: nothing is fetched.
  auto requests = io->manifest_requests().size();
  // A second call with everything present fetches no manifest: the request count is unchanged.
  auto again = local::ensure_installed(cfg(), wanted, config::ForceNonHost::Yes, local::Verbose::No);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->first.kind, local::UpdateSummaryStatus::Kind::Unchanged);
  EXPECT_EQ(io->manifest_requests().size(), requests);
}

}  // namespace
}  // namespace morvel::install

namespace morvel::install {
namespace {

// from_partial either installs a partial name on demand, or takes the active toolchain when no
// name is given and refuses it if it is custom.
TEST_F(Distributable, FromPartialInstallsTheNamedToolchainOrRefusesACustomActiveOne) {
  register_dist_installer();
  struct Reset {
    ~Reset() { local::set_dist_installer(nullptr); }
  } reset;
  // "stable" completed against the host, missing, so installed on demand.
  auto partial = toolchain::PartialToolchainDesc::parse("stable").value();
  auto named = DistToolchain::from_partial(cfg(), partial, local::ActiveSource::command_line());
  ASSERT_TRUE(named.has_value()) << named.error().to_alternate_string();
  EXPECT_EQ(named->desc().to_string(), "stable-x86_64-unknown-linux-gnu");
  EXPECT_TRUE(fs::exists(named->toolchain().path() / "bin/zezid"));

  // Without a name the active toolchain is taken: a linked one has no components.
  fs::create_directories(scratch / "mine/bin");
  // A symlink under the toolchains folder makes "mine" an installed custom toolchain.
  fs::create_directory_symlink(scratch / "mine", cfg().toolchains_dir / "mine");
  cfg().toolchain_override = toolchain::ResolvableToolchainName::parse("mine").value();
  // With no partial name, the toolchain override set above becomes the active toolchain.
  auto custom = DistToolchain::from_partial(cfg(), std::nullopt, local::ActiveSource::command_line());
  ASSERT_FALSE(custom.has_value());
  EXPECT_EQ(custom.error().to_string(), "toolchain 'mine' does not support components");
}

}  // namespace
}  // namespace morvel::install
