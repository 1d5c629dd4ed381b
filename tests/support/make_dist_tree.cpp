// Writes a test distribution tree for the demo and the benchmarks:
//   make_dist_tree <root> <mock tool> [host]
// publishes stable 1.80.0, beta 1.81.0 and three dated nightlies (the newest
// lacking "zarn-analysis"), and the legacy tarball of version 1.79.0. Prints the server address
// (MORVEL_DIST_SERVER) on standard output.
#include <cstdio>
#include <exception>

#include "support/dist_tree.hpp"

int main(int argc, char** argv) {
  using namespace morvel::test;
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_dist_tree <root> <mock tool> [host]\n");
    return 2;
  }
  try {
    std::string host = argc > 3 ? argv[3] : "x86_64-unknown-linux-gnu";
    DistTree tree(argv[1], argv[2]);
    tree.publish(standard_channel("stable", "2024-05-02", "1.80.0", {host}));
    tree.publish(standard_channel("beta", "2024-05-03", "1.81.0", {host}));
    for (const char* date : {"2024-05-04", "2024-05-05"})
      tree.publish(standard_channel("nightly", date, "1.82.0", {host}));
    auto newest = standard_channel("nightly", "2024-05-06", "1.82.0", {host});
    newest.remove("zarn-analysis");
    tree.publish(newest);
    tree.publish_legacy(standard_channel("1.79.0", "2023-01-01", "1.79.0", {host}));
    std::printf("%s\n", tree.server().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_dist_tree: %s\n", e.what());
    return 1;
  }
}
