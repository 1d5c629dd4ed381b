#pragma once
// A distribution server laid out on disk, for tests, the demo and the
// benchmarks. `DistTree` writes, under its root:
//
//   dist/channel-zarn-{channel}.toml (+ .sha256)          the channel's newest release
//   dist/{date}/channel-zarn-{channel}.toml (+ .sha256)   every published date
//   dist/staging/channel-zarn-{channel}.toml (+ .sha256)  when published to staging
//   dist/{date}/{pkg}-{version}-{target}.tar.{gz,xz,zst}  component archives
//   dist/channel-zarn-{channel} (+ .sha256)               legacy channel list
//   dist/zarn-{version}-{target}.tar.gz (+ .sha256)       legacy combined tarball
//
// Archives are installer packages (one top-level folder holding
// "zarn-installer-version", "components" and per component a folder with
// "manifest.in"). Manifests name their archives under the official server's
// address, as the real server does; a run points MORVEL_DIST_SERVER at
// `server()` and the program rewrites the addresses. Manifests are written by
// hand here, not by the program's own writer, so that tests read what an
// independent server would publish.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvel::test {

enum class Compression { GZip, XZ, ZStd };

// One file a component places, relative to the toolchain folder. A
// `mock_tool` file is a copy of the mock tool; `content` is then written to
// "<path>.version", the version line the tool prints.
struct DistFile {
  std::string path;
  std::string content;
  bool mock_tool = false;
};

// One component of the "zarn" package: package name, target ("*" for any),
// whether it is an extension, and what its archive holds.
struct DistComponent {
  std::string pkg;
  std::string target;
  bool is_extension = false;
  std::vector<DistFile> files;
  // Whether the server has an archive for it (false: listed, not available).
  bool available = true;
};

struct DistChannel {
  std::string channel;  // "stable", "beta", "nightly" or a version
  std::string date;     // YYYY-MM-DD
  std::string version;  // "1.80.0"
  std::vector<std::string> hosts;  // targets for which "zarn" has an entry
  std::vector<DistComponent> components;
  std::map<std::string, std::string> renames;  // old package name -> new
  std::map<std::string, std::vector<std::string>> profiles;
  std::vector<Compression> compressions{Compression::GZip, Compression::XZ, Compression::ZStd};

  // The component list entry of `pkg` for `target`, if any.
  DistComponent* find(const std::string& pkg, const std::string& target);
  void remove(const std::string& pkg);
};

// The usual release: "zezid" (the mock tool as bin/zezid and bin/revoved)
// and "zarn-std" for every host, "brollo" (bin/brollo) per host, "zarn-docs"
// for any target, and as extensions "zarn-src" (any target), "zarn-std" for
// "wasm32-unknown-unknown" and "zarn-analysis" per host; profiles minimal,
// default and complete.
DistChannel standard_channel(std::string channel, std::string date, std::string version,
                             std::vector<std::string> hosts = {"x86_64-unknown-linux-gnu"});

// The version line the mock `zezid` of a channel prints.
std::string zezid_version_line(const DistChannel& ch);

class DistTree {
 public:
  DistTree(std::filesystem::path root, std::filesystem::path mock_tool);

  const std::filesystem::path& root() const { return m_root; }
  // MORVEL_DIST_SERVER for this tree ("file://<root>").
  std::string server() const { return "file://" + m_root.string(); }

  struct Publish {
    bool as_current = true;  // also as dist/channel-zarn-{channel}.toml
    bool dated = true;       // as dist/{date}/channel-zarn-{channel}.toml
    bool staging = false;    // as dist/staging/channel-zarn-{channel}.toml
  };
  // Builds the archives of `ch` and writes its manifest; returns the manifest text.
  std::string publish(const DistChannel& ch, Publish where);
  std::string publish(const DistChannel& ch) { return publish(ch, Publish{}); }

  // The legacy format: a combined tarball for every host holding the
  // components "zezid", "brollo" and "zarn-docs", and (unless the channel is
  // a version) the channel list naming them.
  void publish_legacy(const DistChannel& ch);

  // The archive path of a component as published by `ch`.
  std::filesystem::path archive(const DistChannel& ch, const std::string& pkg, const std::string& target,
                                Compression c) const;
  // The manifest path of a channel (current, or of a date).
  std::filesystem::path manifest(const std::string& channel, std::optional<std::string> date = std::nullopt) const;

 private:
  std::filesystem::path m_root;
  std::filesystem::path m_mock_tool;
};

// Lower-case hexadecimal SHA-256 of a file.
std::string sha256_file(const std::filesystem::path& p);
// Writes "<hash>  <file name>\n" to "<p>.sha256".
void write_sha256_companion(const std::filesystem::path& p);

// Writes a tarball of `dir`'s contents under the top-level folder `top`.
void write_tarball(const std::filesystem::path& out, const std::filesystem::path& dir, const std::string& top,
                   Compression c);

}  // namespace morvel::test
