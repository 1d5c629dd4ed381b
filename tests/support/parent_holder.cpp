// A parent for `morvel-init --self-replace` in tests: starts the program
// given on its command line (argument 1, then its arguments) with a process
// descriptor of itself handed down, as a self update does, then stays alive
// until its standard input ends. The test decides when the parent ends by
// closing that input; nothing depends on timing.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/parent_process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parent_holder PROGRAM [ARG]...\n");
    return 2;
  }
  morvel::platform::ChildSpec child;
  child.program = argv[1];
  child.arg0 = argv[1];
  for (int i = 2; i < argc; ++i) child.args.emplace_back(argv[i]);
  child.env = morvel::platform::current_environment();
  auto pid = morvel::platform::spawn_with_parent_descriptor(child, "MORVEL_PARENT_PROCESS_FD");
  if (!pid) {
    std::fprintf(stderr, "parent_holder: %s\n", pid.error().message().c_str());
    return 1;
  }
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}
