// The user's home from the password file, read without the C library's
// look-up (which would load NSS modules in the static program).
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process_info.hpp"
#include "support/scratch.hpp"

namespace morvel::platform {
namespace {

TEST(Passwd, FindsTheHomeOfTheFirstLineForTheUser) {
  // Each line tests one parse rule. Comments, blank lines and lines with too few fields are
  // skipped. A uid must be all digits, so "1000x" is not 1000. The first of two lines for a uid
  // wins. A line needs all seven fields and a non-empty home, and a last line may lack its newline
  // or end in \r\n.
  const std::string_view passwd =
      "# a comment line\n"
      "\n"
      "root:x:0:0:root:/root:/bin/bash\n"
      "+::::::\n"
      "short:x:77\n"
      "odd:x:1000x:1:odd:/wrong:/bin/sh\n"
      "ann:x:1000:1000:Ann,,,:/home/ann:/bin/bash\n"
      "dup:x:1000:1000::/home/dup:/bin/sh\n"
      "noshell:x:1001:1001::/home/noshell\n"
      "nohome:x:1002:1002:::/bin/sh\n"
      "big:x:4294967295:1::/home/big:/bin/sh\n"
      "over:x:4294967296:1::/home/over:/bin/sh\n"
      "crlf:x:1003:1::/home/crlf:/bin/sh\r\n"
      "last:x:1004:1::/home/last:/bin/sh";
  struct Case {
    std::uint32_t uid;
    std::optional<std::filesystem::path> want;
  };
  // 4294967295 is the largest uint32 and still matches. No case here expects /home/over, the line
  // whose uid is one past it, and 4294967294 has no line at all.
  const Case cases[] = {
      {0, "/root"},          {1000, "/home/ann"},        {1001, std::nullopt}, {1002, std::nullopt},
      {4294967295u, "/home/big"}, {0xFFFFFFFFu - 1, std::nullopt}, {1003, "/home/crlf"}, {1004, "/home/last"},
      {77, std::nullopt},    {12345, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(home_dir_in_passwd(passwd, c.uid), c.want);
  }
  // The explicit length 24 keeps the NUL inside the view, so the home field holds a NUL byte, and
  // such a home is refused.
  EXPECT_EQ(home_dir_in_passwd(std::string_view("z:x:5:5::/ho\0me:/bin/sh\n", 24), 5), std::nullopt);
}

TEST(Passwd, ReadsTheGivenFileAndToleratesItsAbsence) {
  test::ScratchDir dir;
  // The first line's uid is one more than the caller's, so only an exact match yields /scratch/me.
  // A missing file and a directory both give no home.
  const auto uid = ::getuid();
  test::write_file(dir / "passwd", "other:x:" + std::to_string(uid + 1) + ":0::/elsewhere:/bin/sh\nme:x:" +
                                       std::to_string(uid) + ":0::/scratch/me:/bin/sh\n");
  EXPECT_EQ(user_profile_dir(dir / "passwd"), std::filesystem::path("/scratch/me"));
  EXPECT_EQ(user_profile_dir(dir / "missing"), std::nullopt);
  EXPECT_EQ(user_profile_dir(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace morvel::platform
