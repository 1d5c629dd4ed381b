#pragma once
// Builds tar archives in memory for tests, including ones no well-behaved
// tool would write (any type flag, raw names, wrong sizes), and compresses
// them with gzip, xz or zstd.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::test {

class TarWriter {
 public:
  struct Entry {
    std::string name;
    char type = '0';
    std::string content;
    std::uint32_t mode = 0644;
    // Written as a pax "path" record instead of the header's name field.
    bool pax_path = false;
    // Written as a GNU long name before the entry.
    bool gnu_long_name = false;
    // Replaces the header's size field text (12 bytes, as is).
    std::optional<std::string> raw_size;
  };

  TarWriter& add(Entry e);
  TarWriter& dir(std::string name, std::uint32_t mode = 0755) { return add({std::move(name), '5', {}, mode}); }
  TarWriter& file(std::string name, std::string content, std::uint32_t mode = 0644) {
    return add({std::move(name), '0', std::move(content), mode});
  }
  // The archive with its two end blocks.
  std::string finish() const;

 private:
  std::string m_data;
};

std::string gzip(std::string_view data);
// One block at `preset` (0..9); preset 9 sets a 64 MiB dictionary, which
// the decoder must be allowed to allocate.
std::string xz(std::string_view data, std::uint32_t preset = 1);
// xz in independent blocks of `block_size` bytes of input each, the form a
// multi-threaded xz writes.
std::string xz_blocks(std::string_view data, std::uint64_t block_size);
std::string zstd(std::string_view data);

}  // namespace morvel::test
