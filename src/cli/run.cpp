#include "cli/run.hpp"

#include <cstdio>

namespace morvel::cli {
int run_main(int, char**) {
  std::fputs("error: not built yet\n", stderr);
  return 1;
}
}  // namespace morvel::cli
