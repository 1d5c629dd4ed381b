/*
 * Tests role_for, which picks the role the program runs as from the name it was started under, and
 * the message for an unknown proxy name.
 */
#include "cli/run.hpp"

#include <gtest/gtest.h>

#include "process/proxy_tools.hpp"

namespace morvel::cli {
namespace {

// Matching is case-sensitive. "morvel" must be exact. "morvel-init" and "morvel-setup" count as
// prefixes whatever follows, while "morvel-gc-" needs its trailing dash but nothing after it.
TEST(RoleFor, ExactNamesAndPrefixes) {
  struct Case {
    std::string_view name;
    Role want;
  };
  const Case cases[] = {
      {"morvel", Role::Manager},
      {"Morvel", Role::Unknown},
      {"morvel2", Role::Unknown},
      {"morvel-init", Role::Installer},
      {"morvel-init(2)", Role::Installer},
      {"morvel-setup", Role::Installer},
      {"morvel-setup-1.29.3", Role::Installer},
      {"morvel-ini", Role::Unknown},
      {"morvel-set", Role::Unknown},
      {"morvel-gc-", Role::UninstallFinisher},
      {"morvel-gc-a1b2", Role::UninstallFinisher},
      {"morvel-gc", Role::Unknown},
      {"ZEZID", Role::Unknown},
      {"zezid-1", Role::Unknown},
      {"", Role::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(role_for(c.name), c.want);
  }
  // Every name in both proxy lists maps to Proxy, while "ZEZID" and "zezid-1" do not, so proxy
  // names match exactly.
  for (auto t : PROXY_TOOLS) EXPECT_EQ(role_for(t), Role::Proxy) << t;
  for (auto t : EXTRA_PROXY_TOOLS) EXPECT_EQ(role_for(t), Role::Proxy) << t;
}

// The message quotes the name given and lists the thirteen valid names in a fixed order, each in
// single quotes.
TEST(UnknownProxyName, ListsAllThirteenNamesInOrder) {
  EXPECT_EQ(unknown_proxy_name_message("x"),
            "unknown proxy name: 'x'; valid proxy names are 'zezid', 'revoved', 'brollo', 'zarn-lldb', 'zarn-gdb', "
            "'zarn-gdbgui', 'tolsk', 'brollo-snarp', 'snarp-driver', 'brollo-ivrik', 'zarn-analyzer', 'vediviz', "
            "'brollo-fmt'");
}

}  // namespace
}  // namespace morvel::cli
