// The documentation server's answer to one request, when the system is
// short of what opening a page needs.

#include <filesystem>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "cli/docs/server.hpp"
#include "support/descriptors.hpp"
#include "support/scratch.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;

TEST(DocServer, APageThatCannotBeOpenedForWantOfDescriptorsIsUnavailableNotMissing) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own to check memory
  // (a pipe for each check of an object's type): with none left it reports
  // sound objects as broken.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  ScratchDir scratch;
  const fs::path root = scratch / "html";
  write_file(root / "index.html", "index");
  const cli::docs::ServedRoot served{root, fs::canonical(root), 80};
  const platform::HttpRequest page{"GET", "/index.html", "127.0.0.1:80"};
  const platform::HttpRequest missing{"GET", "/missing.html", "127.0.0.1:80"};
  {
    DescriptorsUsedUp none(0);
    auto r = cli::docs::serve_file(page, served);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(std::get<std::string>(r.body), "503 service unavailable");
    // What is not there is still missing.
    EXPECT_EQ(cli::docs::serve_file(missing, served).status, 404);
  }
  EXPECT_EQ(cli::docs::serve_file(page, served).status, 200);
}

}  // namespace
}  // namespace morvel::test
