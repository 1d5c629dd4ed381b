#include "errors/morvel_error.hpp"

#include <gtest/gtest.h>

#include "errors/addresses.hpp"

namespace morvel {
namespace {

using namespace morvel_error;

struct Case {
  std::string name;
  MorvelError err;
  std::string want;
};

const std::string kPlatform(addresses::PLATFORM_SUPPORT);

TEST(MorvelErrorMessage, FixedAndFieldTemplates) {
  const Case cases[] = {
      {"missing file says directory", ComponentMissingFile{"zezid", "/t/bin/zezid"},
       "failure removing component 'zezid', directory does not exist: '/t/bin/zezid'"},
      {"download not exists reads like downloading", DownloadNotExists{"https://x/a.tar.xz", "/d/a"},
       "could not download file from 'https://x/a.tar.xz' to '/d/a'"},
      {"creating directory", CreatingDirectory{"update-hash", "/h/update-hashes"},
       "could not create update-hash directory: '/h/update-hashes'"},
      {"removing file quotes the role", RemovingFile{"setup", "/b/morvel-init"},
       "could not remove 'setup' file: '/b/morvel-init'"},
      {"renaming file ends with the io error",
       RenamingFile{"component", "/a", "/b", IoError::from_errno(EACCES)},
       "could not rename 'component' file from '/a' to '/b': Permission denied (os error 13)"},
      {"path that is not utf-8 is shown lossily", ReadingFile{"settings", "/h/\xff.toml"},
       "could not read settings file: '/h/\xEF\xBF\xBD.toml'"},
      {"missing manifest", MissingManifest{"stable-x86_64-unknown-linux-gnu"},
       "missing manifest in toolchain 'stable-x86_64-unknown-linux-gnu'\n"
       "help: this may happen if the toolchain installation was interrupted\n"
       "help: try reinstalling or updating the toolchain"},
      {"incompatible toolchain names the target twice",
       ToolchainIncompatible{"nightly-aarch64-apple-darwin", "aarch64-apple-darwin"},
       "toolchain 'nightly-aarch64-apple-darwin' may not be able to run on this system\n"
       "note: to build software for that platform, try `morvel target add aarch64-apple-darwin` instead\n"
       "note: add the `--force-non-host` flag to install the toolchain anyway"},
      {"custom toolchain not installed is one line", ToolchainNotInstalled{"mine", true, false},
       "toolchain 'mine' is not installed"},
      {"active toolchain hint names none", ToolchainNotInstalled{"stable-x86_64-pc-windows-msvc", false, true},
       "toolchain 'stable-x86_64-pc-windows-msvc' is not installed\n"
       "help: run `morvel toolchain install` to install it"},
      {"other toolchain hint names it", ToolchainNotInstalled{"stable-x86_64-pc-windows-msvc", false, false},
       "toolchain 'stable-x86_64-pc-windows-msvc' is not installed\n"
       "help: run `morvel toolchain install stable-x86_64-pc-windows-msvc` to install it"},
      {"not selected", ToolchainNotSelected{"brollo"},
       "morvel could not choose a version of brollo to run, because one wasn't specified explicitly, and no "
       "default is configured.\nhelp: run 'morvel default stable' to download the latest stable release of Zarn "
       "and set it as your default toolchain."},
      {"unavailable target", UnavailableTarget{"stable-x86_64-unknown-linux-gnu", "mips-unknown-linux-gnu"},
       "toolchain 'stable-x86_64-unknown-linux-gnu' has no prebuilt artifacts available for target "
       "'mips-unknown-linux-gnu'\nnote: this may happen to a low-tier target as per " + kPlatform +
           "\nnote: you can find instructions on that page to build the target support from source"},
      {"unknown target with suggestion before the notes", UnknownTarget{"stable-x", "x86_64-linux", "x86_64-unknown-linux-gnu"},
       "toolchain 'stable-x' does not support target 'x86_64-linux'; did you mean 'x86_64-unknown-linux-gnu'?\n"
       "note: you can see a list of supported targets with `zezid --print=target-list`\n"
       "note: if you are adding support for a new target to zarnc itself, see " +
           std::string(addresses::NEW_TARGET_GUIDE)},
      {"target not installed ends with a line break", TargetNotInstalled{"stable-x", "wasm32", std::nullopt},
       "toolchain 'stable-x' does not have target 'wasm32' installed\n"},
      {"target not installed with suggestion", TargetNotInstalled{"stable-x", "wasm", "wasm32"},
       "toolchain 'stable-x' does not have target 'wasm' installed; did you mean 'wasm32'?\n"},
      {"broken proxy", BrokenProxy{},
       "morvel executable proxies don't seem to work\nhelp: this might be a bug in morvel, please open a new "
       "issue here:\nhelp: " + std::string(addresses::NEW_ISSUE)},
      {"io error hides its cause", IOError{IoError::from_errno(ENOENT)}, "I/O Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.message(), c.want);
  }
}

TEST(MorvelErrorMessage, UnavailableComponents) {
  const std::map<std::string, std::string> renames{{"zarn-analyzer", "zarn-analyzer-preview"}};
  const ComponentRef std_win{"zarn-std", "x86_64-pc-windows-msvc"};
  const ComponentRef std_linux{"zarn-std", "x86_64-unknown-linux-gnu"};
  const ComponentRef docs{"zarn-docs", std::nullopt};
  const ComponentRef analyzer{"zarn-analyzer", std::nullopt};
  const Case cases[] = {
      {"one on nightly adds the note without a line break",
       RequestedComponentsUnavailable{{std_win}, {}, "nightly-2024-05-01"},
       "component 'zarn-std' for target 'x86_64-pc-windows-msvc' is unavailable for download for channel "
       "'nightly-2024-05-01'\nnote: sometimes not all components are available in any given nightly"},
      {"one on stable ends with a line break", RequestedComponentsUnavailable{{docs}, {}, "stable"},
       "component 'zarn-docs' is unavailable for download for channel 'stable'\n"},
      {"renamed package shows its old name", RequestedComponentsUnavailable{{analyzer}, renames, "stable"},
       "component 'zarn-analyzer-preview' is unavailable for download for channel 'stable'\n"},
      {"first with target, second without: one target, short names",
       RequestedComponentsUnavailable{{std_win, analyzer}, renames, "beta"},
       "some components are unavailable for download for channel 'beta': 'zarn-std', 'zarn-analyzer-preview'\n"},
      {"different targets are each shown", RequestedComponentsUnavailable{{std_win, std_linux}, {}, "beta"},
       "some components are unavailable for download for channel 'beta': 'zarn-std' for target "
       "'x86_64-pc-windows-msvc', 'zarn-std' for target 'x86_64-unknown-linux-gnu'\n"},
      {"first without target, second with: not shared", RequestedComponentsUnavailable{{docs, std_win}, {}, "beta"},
       "some components are unavailable for download for channel 'beta': 'zarn-docs', 'zarn-std' for target "
       "'x86_64-pc-windows-msvc'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.message(), c.want);
  }
}

TEST(MorvelErrorMessage, UnknownComponents) {
  const std::string precompiled = "\nnote: not all platforms have the standard library pre-compiled: " + kPlatform;
  const std::string build_std = "\nhelp: consider using `brollo build -Z build-std` instead";
  const Case cases[] = {
      {"std on stable: note only",
       UnknownComponents{"stable-x86_64-unknown-linux-gnu", {{"zarn-std", "'zarn-std' for target 'mips'", std::nullopt}}},
       "toolchain 'stable-x86_64-unknown-linux-gnu' does not contain component 'zarn-std' for target 'mips'" +
           precompiled},
      {"std on nightly: suggestion, note and build-std help",
       UnknownComponents{"nightly-2024-01-01-x86_64-unknown-linux-gnu",
                         {{"zarn-std", "'zarn-std' for target 'mipz'", "zarn-std-mips"}}},
       "toolchain 'nightly-2024-01-01-x86_64-unknown-linux-gnu' does not contain component 'zarn-std' for "
       "target 'mipz'\nhelp: did you mean 'zarn-std-mips'?" + precompiled + build_std},
      {"other component on nightly: neither",
       UnknownComponents{"nightly-x86_64-unknown-linux-gnu", {{"tolsk", "'tolsk'", std::nullopt}}},
       "toolchain 'nightly-x86_64-unknown-linux-gnu' does not contain component 'tolsk'"},
      {"several, with and without suggestion",
       UnknownComponents{"beta-x", {{"tolsk", "'tolsk'", "tolsk-preview"}, {"zarn-foo", "'zarn-foo'", std::nullopt}}},
       "toolchain 'beta-x' does not contain these components:\n  - 'tolsk'\n    help: did you mean "
       "'tolsk-preview'?\n  - 'zarn-foo'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.message(), c.want);
  }
}

// The I/O error is part of the rename failure's own message, so it is not
// repeated as its cause; under a context it still shows once.
TEST(MorvelErrorRendering, RenamingFileShowsTheIoErrorOnce) {
  Error e = Error::from(MorvelError{RenamingFile{"settings", "/h/a.tmp", "/h/a", IoError::from_errno(ENOENT)}});
  const std::string msg = "could not rename 'settings' file from '/h/a.tmp' to '/h/a': No such file or directory (os error 2)";
  EXPECT_EQ(e.to_string(), msg);
  EXPECT_EQ(e.to_alternate_string(), msg);
  EXPECT_EQ(e.context("installing").to_alternate_string(), "installing: " + msg);
  // A backtrace may follow when the environment enables them.
  EXPECT_EQ(e.to_debug_string().find("Caused by"), std::string::npos) << e.to_debug_string();
  const std::string debug = "installing\n\nCaused by:\n    " + msg;
  EXPECT_EQ(e.context("installing").to_debug_string().substr(0, debug.size()), debug);
  ASSERT_NE(e.find<MorvelError>(), nullptr);
  EXPECT_TRUE(e.find<MorvelError>()->is<RenamingFile>());
  EXPECT_FALSE(e.is<IoError>());
}

TEST(MorvelErrorDebug, DerivedForms) {
  struct D {
    MorvelError err;
    std::string want;
  };
  const D cases[] = {
      {BrokenPartialFile{}, "BrokenPartialFile"},
      {ComponentDownloadFailed{"say \"hi\"\n"}, R"(ComponentDownloadFailed("say \"hi\"\n"))"},
      {ReadingFile{"settings", "/h/s.toml"}, R"(ReadingFile { name: "settings", path: "/h/s.toml" })"},
      {RenamingFile{"x", "/a", "/b", IoError::from_errno(ENOENT)},
       R"(RenamingFile { name: "x", src: "/a", dest: "/b", source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })"},
      {UnknownTarget{"stable", "wasm", std::nullopt},
       R"(UnknownTarget { desc: "stable", target: "wasm", suggestion: None })"},
      {TargetNotInstalled{"stable", "wasm", "wasm32"},
       R"(TargetNotInstalled { desc: "stable", target: "wasm", suggestion: Some("wasm32") })"},
      {ToolchainNotInstalled{"beta", false, true}, R"(ToolchainNotInstalled { name: "beta", is_active: true })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.err.debug(), c.want);
  }
}

}  // namespace
}  // namespace morvel
