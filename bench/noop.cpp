// A C++ program that does nothing: the reference for start-up timings. The
// benchmark builds it twice, linked the way g++ links by default (against
// the shared C library) and fully static, the way the release executable is
// linked; the second is the floor for any statically linked program.
int main() { return 0; }
