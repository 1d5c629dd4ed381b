/*
 * Sets up a self-update root on disk. release writes the release file. publish copies a program to
 * the path that setup computes and writes its .sha256 companion beside it. setup only builds that
 * path, so a test can ask where a version's setup program lives without publishing one.
 */
#include "support/update_root.hpp"

#include <string>

#include "support/dist_tree.hpp"
#include "support/run_exe.hpp"
#include "support/scratch.hpp"

namespace morvel::test {

namespace fs = std::filesystem;

UpdateRoot::UpdateRoot(fs::path dir) : m_dir(std::move(dir)) { fs::create_directories(m_dir); }

std::string UpdateRoot::url() const { return "file://" + m_dir.string(); }

void UpdateRoot::release_file(std::string_view text) const { write_file(m_dir / "release-stable.toml", text); }

void UpdateRoot::release(std::string_view version) const {
  release_file("schema-version = \"1\"\nversion = \"" + std::string(version) + "\"\n");
}

fs::path UpdateRoot::setup(std::string_view version, std::string_view host) const {
  return m_dir / "archive" / version / host / "morvel-init";
}

fs::path UpdateRoot::publish(std::string_view version, std::string_view host) const {
  return publish(version, host, morvel_exe());
}

fs::path UpdateRoot::publish(std::string_view version, std::string_view host, const fs::path& program) const {
  const fs::path dest = setup(version, host);
  fs::create_directories(dest.parent_path());
  // overwrite_existing lets a test publish the same version and host twice, with the second
  // program replacing the first.
  fs::copy_file(program, dest, fs::copy_options::overwrite_existing);
  write_sha256_companion(dest);
  return dest;
}

}  // namespace morvel::test
