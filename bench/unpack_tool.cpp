// Unpacks one component archive into a directory with the program's own
// unpacker, as the install road does (thread count and memory budget from
// MORVEL_IO_THREADS and MORVEL_UNPACK_RAM), for bench/unpack.sh.
//   morvel_bench_unpack <archive> gz|xz|zst <empty output directory>

#include <cstdio>
#include <string_view>

#include "diskio/budget.hpp"
#include "distribution/component/download_reader.hpp"
#include "distribution/component/tarball.hpp"
#include "process/process.hpp"

using namespace morvel;

namespace {
class FileSource final : public archive::ByteSource {
 public:
  explicit FileSource(dist::component::DownloadReader r) : m_reader(std::move(r)) {}
  Result<std::size_t> read(std::span<char> buf) override { return m_reader.read(buf); }

 private:
  dist::component::DownloadReader m_reader;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <archive> gz|xz|zst <output directory>\n", argv[0]);
    return 2;
  }
  std::string_view k = argv[2];
  auto kind = k == "gz" ? archive::Compression::GZip : k == "xz" ? archive::Compression::XZ : archive::Compression::ZStd;
  Process process = Process::os(TtyState{});
  auto threads = process.io_thread_count();
  if (!threads) {
    std::fprintf(stderr, "%s\n", threads.error().message().c_str());
    return 1;
  }
  auto ram = process.unpack_ram();
  std::uint64_t budget = diskio::unpack_ram_budget(ram ? *ram : std::nullopt);
  auto reader = dist::component::open_download_reader(argv[1]);
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().to_alternate_string().c_str());
    return 1;
  }
  auto r = dist::component::unpack_into(
      std::make_unique<FileSource>(std::move(*reader)), kind, argv[3],
      diskio::choose_executor(budget, {threads->count, threads->kind == IoThreadCount::Kind::Explicit}));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().to_alternate_string().c_str());
    return 1;
  }
  return 0;
}
