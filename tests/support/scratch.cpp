/*
 * Creates a uniquely named temporary folder for each test with mkdtemp and removes it in the
 * destructor, unless the running googletest test has failed; in that case the path goes to stderr
 * and the folder stays. The free helpers read and write whole files in binary mode, read an open
 * stdio stream back from its start, and test whether a folder is empty.
 */
#include "support/scratch.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace morvel::test {

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}

ScratchDir::ScratchDir(const std::filesystem::path& base) {
  std::string templ = (base / "morvel-test-XXXXXX").string();
  // mkdtemp fills in the six trailing X characters in place, so the string's own buffer is passed
  // and afterwards holds the real name; a failure throws instead of leaving an empty path.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  m_path = templ;
}

ScratchDir::~ScratchDir() {
  // current_test_info can be null, so it is checked before its result is read.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info && info->result() && info->result()->Failed()) {
    std::fprintf(stderr, "scratch folder kept: %s\n", m_path.c_str());
    return;
  }
  std::error_code ec;
  // Make read-only folders left by a test removable.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so that permissions are never changed outside the folder. owner_all is
    // added so remove_all can enter and empty folders a test made read-only. All errors go to ec,
    // so the destructor never throws.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(m_path, ec);
}

void write_file(const std::filesystem::path& p, std::string_view content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream is checked once, after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string stream_contents(std::FILE* file) {
  // The flush makes buffered writes visible to fread. The rewind reads from the first byte, and
  // the position is left at the end afterwards.
  std::fflush(file);
  std::rewind(file);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
  return out;
}

bool holds_nothing(const std::filesystem::path& dir) {
  std::error_code ec;
  // An error leaves the iterator equal to the end iterator, so a missing or unreadable folder also
  // counts as holding nothing.
  return std::filesystem::directory_iterator(dir, ec) == std::filesystem::directory_iterator();
}

}  // namespace morvel::test
