// Benchmark driver: one download through the download layer, or the hash of
// a file as the download cache computes it.
//   morvel_bench_download URL PATH      (MORVEL_USE_CURL picks the back end)
//   morvel_bench_download --hash PATH
#include <cstdio>
#include <cstring>

#include "download/download_file.hpp"

int main(int argc, char** argv) {
  using namespace morvel;
  if (argc == 3 && std::strcmp(argv[1], "--hash") == 0) {
    auto h = download::file_hash_sha256(argv[2]);
    if (!h) return 1;
    std::puts(h->c_str());
    return 0;
  }
  if (argc != 3) return 2;
  auto url = download::Url::parse(argv[1]);
  if (!url) return 2;
  download::Sha256 hasher;
  auto r = download::download_file(*url, argv[2], &hasher, nullptr, Process::os(TtyState{}));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().to_alternate_string().c_str());
    return 1;
  }
  return 0;
}
