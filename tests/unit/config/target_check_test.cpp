#include "config/target_check.hpp"

#include <gtest/gtest.h>

#include "config/dist_server.hpp"
#include "errors/morvel_error.hpp"
#include "log/capture.hpp"

namespace morvel::config {
namespace {

using toolchain::TargetTuple;

TEST(CheckTargetRunsOnHost, WindowsHostsRunTheirArchitectureInAnyEnvironment) {
  struct Case { std::string_view host, target; ForceNonHost force; std::string_view want; };
  const Case cases[] = {
      {"x86_64-pc-windows-msvc", "x86_64-pc-windows-msvc", ForceNonHost::No, "ok"},
      {"x86_64-pc-windows-msvc", "x86_64-pc-windows-gnu", ForceNonHost::No, "ok"},
      {"x86_64-pc-windows-gnu", "x86_64-pc-windows-msvc", ForceNonHost::No, "ok"},
      {"x86_64-pc-windows-msvc", "i686-pc-windows-msvc", ForceNonHost::No, "incompatible"},
      {"x86_64-pc-windows-msvc", "x86_64-apple-darwin", ForceNonHost::No, "incompatible"},
      {"x86_64-pc-windows-msvc", "x86_64-apple-darwin", ForceNonHost::Yes, "ok"},
      {"x86_64-unknown-linux-gnu", "x86_64-unknown-linux-gnu", ForceNonHost::No, "ok"},
      {"x86_64-unknown-linux-gnu", "x86_64-unknown-linux-musl", ForceNonHost::No, "incompatible"},
      {"x86_64", "x86_64-pc-windows-msvc", ForceNonHost::No, "incompatible"},
      {"x86_64", "x86_64", ForceNonHost::No, "ok"},
      {"not-a-host", "x86_64-pc-windows-msvc", ForceNonHost::No, "Unable to parse target tuple: not-a-host"},
      {"x86_64-pc-windows-msvc", "bogus", ForceNonHost::No, "Unable to parse target tuple: bogus"},
      {"not-a-host", "bogus", ForceNonHost::Yes, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " runs " + std::string(c.target));
    auto r = check_target_runs_on_host(TargetTuple(std::string(c.host)), "tc", TargetTuple(std::string(c.target)),
                                       c.force);
    if (c.want == "ok") {
      EXPECT_TRUE(r);
    } else if (c.want == "incompatible") {
      ASSERT_FALSE(r);
      const auto* e = r.error().find<MorvelError>();
      ASSERT_NE(e, nullptr);
      ASSERT_TRUE(e->is<morvel_error::ToolchainIncompatible>());
      EXPECT_EQ(e->as<morvel_error::ToolchainIncompatible>()->toolchain, "tc");
      EXPECT_EQ(e->as<morvel_error::ToolchainIncompatible>()->target_tuple, c.target);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_alternate_string(), c.want);
    }
  }
}

TEST(DistServer, EnvironmentChoosesTheServer) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, DEFAULT_DIST_SERVER},
      {{{"MORVEL_DIST_SERVER", "https://a.example/dist"}}, "https://a.example/dist"},
      {{{"MORVEL_DIST_ROOT", "https://b.example/dist/dist"}}, "https://b.example/dist"},
      {{{"MORVEL_DIST_ROOT", "https://b.example/"}}, "https://b.example/"},
      {{{"MORVEL_DIST_SERVER", "https://a.example"}, {"MORVEL_DIST_ROOT", "https://b.example/dist"}},
       "https://a.example"},
      {{{"MORVEL_DIST_SERVER", ""}, {"MORVEL_DIST_ROOT", "https://b.example/dist"}}, "https://b.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto p = Process::for_test(c.env);
    auto r = dist_root_server_from_env(p);
    ASSERT_TRUE(r) << r.error().to_alternate_string();
    EXPECT_EQ(*r, c.want);
  }
  EXPECT_EQ(default_dist_server(std::string(DEFAULT_DIST_SERVER) + "/dist/a.tar.gz", "http://127.0.0.1:1"),
            "http://127.0.0.1:1/dist/a.tar.gz");
}

// The trace names the server it will use with user and password hidden;
// the value itself keeps them, for the requests that need them.
TEST(DistServer, TraceHidesCredentials) {
  for (const char* var : {"MORVEL_DIST_SERVER", "MORVEL_DIST_ROOT"}) {
    SCOPED_TRACE(var);
    log::Capture logs("trace");
    auto r = dist_root_server_from_env(Process::for_test({{var, "http://user:hunter2@mirror.example:8080/zarn"}}));
    ASSERT_TRUE(r) << r.error().to_alternate_string();
    EXPECT_EQ(*r, "http://user:hunter2@mirror.example:8080/zarn");
    EXPECT_TRUE(logs.contains(fmt::format("`{}` has been set to `http://***@mirror.example:8080/zarn`", var)))
        << logs.text();
    EXPECT_FALSE(logs.contains("hunter2")) << logs.text();
    EXPECT_FALSE(logs.contains("user")) << logs.text();
  }
}

}  // namespace
}  // namespace morvel::config
