// The floor for start-up timings: a C++ program that does nothing, built and
// linked like morvel (static libstdc++), so the difference is morvel's own.
int main() { return 0; }
