// The floor for the proxy: a statically linked program that does nothing but
// replace itself with the command it is given, as the proxy does at its end.
// What the proxy costs above this is its own work.
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ::execv(argv[1], argv + 1);
  return 127;
}
