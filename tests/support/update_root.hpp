#pragma once
// A self-update root on disk, served as a file:// address:
//   release-stable.toml                              the newest version
//   archive/{version}/{host}/morvel-init (+ .sha256) the setup program of a version

#include <filesystem>
#include <string>
#include <string_view>

namespace morvel::test {

class UpdateRoot {
 public:
  explicit UpdateRoot(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return m_dir; }
  // "file://" and the folder: the value for MORVEL_UPDATE_ROOT.
  std::string url() const;

  // Writes "release-stable.toml" with exactly `text`.
  void release_file(std::string_view text) const;
  // A release file of the known schema naming `version`.
  void release(std::string_view version) const;

  // Publishes `program` (by default a copy of the executable under test) as
  // the setup program of `version` for `host`, with its ".sha256" companion.
  std::filesystem::path publish(std::string_view version, std::string_view host) const;
  std::filesystem::path publish(std::string_view version, std::string_view host,
                                const std::filesystem::path& program) const;
  std::filesystem::path setup(std::string_view version, std::string_view host) const;

 private:
  std::filesystem::path m_dir;
};

}  // namespace morvel::test
