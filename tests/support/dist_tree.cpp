/*
 * Builds a fake distribution server on disk for tests. `standard_channel` describes a release as a
 * `DistChannel` of components and profiles. `DistTree::publish` groups the components by package
 * and stages each available one as an installer package folder under ".build". It tars that folder
 * once per compression with `write_tarball` and writes a channel manifest in TOML that names each
 * archive with its SHA-256. `publish_legacy` instead builds one combined tarball per host. Every
 * published file except the component archives gets a ".sha256" companion, and the ".build"
 * staging folder is removed at the end of both publish paths.
 */
#include "support/dist_tree.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvel::test {

namespace fs = std::filesystem;

namespace {

// Base that manifests put in front of archive names; the program under test rewrites it to
// `server()`, so the files on disk are found by their name alone.
constexpr std::string_view OFFICIAL_DIST = "https://static.zarn-lang.org/dist";

// Creates missing parent folders and truncates any existing file; a failed open or write is
// reported as `std::runtime_error`.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// Maps each `Compression` to the archive suffix used in archive names; the trailing empty return
// only satisfies the compiler for values outside the enum.
std::string extension(Compression c) {
  switch (c) {
    case Compression::GZip: return ".tar.gz";
    case Compression::XZ: return ".tar.xz";
    case Compression::ZStd: return ".tar.zst";
  }
  return {};
}

// The name the archive lists the component under: "pkg" or "pkg-target".
std::string installer_name(const DistComponent& c) { return c.target == "*" ? c.pkg : c.pkg + "-" + c.target; }

// Archive base name without suffix, e.g. "zezid", "1.80.0", "x86_64-unknown-linux-gnu" gives
// "zezid-1.80.0-x86_64-unknown-linux-gnu", while a "*" target drops the target part:
// "zarn-docs-1.80.0".
std::string file_stem(const DistChannel& ch, const std::string& pkg, const std::string& target) {
  return target == "*" ? pkg + "-" + ch.version : pkg + "-" + ch.version + "-" + target;
}

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Lays out one installer package under `dir` holding `components`.
void lay_out_package(const fs::path& dir, const std::vector<const DistComponent*>& components,
                     const fs::path& mock_tool) {
  // The top folder gets the installer format marker, one folder per component, and a "components"
  // file with one installer name per line, written after all components.
  write_text(dir / "zarn-installer-version", "3\n");
  std::string names;
  for (const auto* c : components) {
    std::string name = installer_name(*c);
    names += name + "\n";
    std::string manifest;
    for (const auto& f : c->files) {
      fs::path dest = dir / name / f.path;
      fs::create_directories(dest.parent_path());
      // A mock tool is a copy of the binary plus a "<path>.version" file holding the line it
      // prints; both files are listed in "manifest.in", the ".version" one first.
      if (f.mock_tool) {
        fs::copy_file(mock_tool, dest, fs::copy_options::overwrite_existing);
        write_text(dest.string() + ".version", f.content + "\n");
        manifest += "file:" + f.path + ".version\n";
      } else {
        write_text(dest, f.content);
      }
      manifest += "file:" + f.path + "\n";
    }
    write_text(dir / name / "manifest.in", manifest);
  }
  write_text(dir / "components", names);
}

}  // namespace

// Returns a pointer into `components`, which is invalidated by any later `push_back` or `remove`;
// `nullptr` when no entry matches both package and target exactly, so "*" is not a wildcard here.
DistComponent* DistChannel::find(const std::string& pkg, const std::string& target) {
  for (auto& c : components)
    if (c.pkg == pkg && c.target == target) return &c;
  return nullptr;
}

// Drops every entry of the package, whatever its target.
void DistChannel::remove(const std::string& pkg) {
  std::erase_if(components, [&](const DistComponent& c) { return c.pkg == pkg; });
}

// For version "1.80.0" on "beta" this gives "zezid 1.80.0-beta.1 (0000000 <date>)"; "nightly"
// appends "-nightly", and any other channel adds nothing.
std::string zezid_version_line(const DistChannel& ch) {
  return "zezid " + ch.version + (ch.channel == "nightly" ? "-nightly" : ch.channel == "beta" ? "-beta.1" : "") +
         " (0000000 " + ch.date + ")";
}

DistChannel standard_channel(std::string channel, std::string date, std::string version,
                             std::vector<std::string> hosts) {
  DistChannel ch;
  ch.channel = std::move(channel);
  ch.date = std::move(date);
  ch.version = std::move(version);
  ch.hosts = std::move(hosts);
  std::string line = zezid_version_line(ch);
  for (const auto& h : ch.hosts) {
    // Aggregate order is package, target, `is_extension`, files; `available` keeps its default
    // true. The two bin files are mock tools, and the target text file is plain content.
    ch.components.push_back({"zezid", h, false,
                             {{"bin/zezid", line, true}, {"bin/revoved", "revoved " + ch.version, true},
                              {"lib/zarnlib/zezid-" + h + ".txt", "compiler for " + h + "\n"}}});
    ch.components.push_back({"brollo", h, false, {{"bin/brollo", "brollo " + ch.version, true}}});
    ch.components.push_back(
        {"zarn-std", h, false, {{"lib/zarnlib/" + h + "/lib/libstd.zlib", "std " + ch.version + " " + h + "\n"}}});
  }
  ch.components.push_back({"zarn-docs", "*", false,
                           {{"share/doc/zarn/html/index.html", "<h1>Zarn " + ch.version + "</h1>\n"},
                            {"share/doc/zarn/html/std/index.html", "<h1>std " + ch.version + "</h1>\n"},
                            {"share/doc/zarn/html/book/index.html", "<h1>The Zarn book</h1>\n"}}});
  // The extensions come after all per-host components, so in the manifest's combined package list
  // they follow them in this order.
  ch.components.push_back({"zarn-src", "*", true, {{"lib/zarnlib/src/zarn/lib.zn", "// sources\n"}}});
  ch.components.push_back({"zarn-std", "wasm32-unknown-unknown", true,
                           {{"lib/zarnlib/wasm32-unknown-unknown/lib/libstd.zlib", "std wasm32\n"}}});
  for (const auto& h : ch.hosts)
    ch.components.push_back({"zarn-analysis", h, true, {{"lib/zarnlib/" + h + "/analysis/save.json", "{}\n"}}});
  ch.profiles["minimal"] = {"zezid", "zarn-std", "brollo"};
  ch.profiles["default"] = {"zezid", "zarn-std", "brollo", "zarn-docs"};
  ch.profiles["complete"] = {"zezid", "zarn-std", "brollo", "zarn-docs", "zarn-src", "zarn-analysis"};
  return ch;
}

// Only "dist" is created up front; dated and staging folders are made when published.
DistTree::DistTree(fs::path root, fs::path mock_tool) : m_root(std::move(root)), m_mock_tool(std::move(mock_tool)) {
  fs::create_directories(m_root / "dist");
}

fs::path DistTree::archive(const DistChannel& ch, const std::string& pkg, const std::string& target,
                           Compression c) const {
  // Component archives always sit in the channel's date folder, e.g.
  // "dist/<date>/brollo-1.80.0-<host>.tar.xz".
  return m_root / "dist" / ch.date / (file_stem(ch, pkg, target) + extension(c));
}

// Without a date this is the channel's current manifest directly under "dist".
fs::path DistTree::manifest(const std::string& channel, std::optional<std::string> date) const {
  fs::path dir = m_root / "dist";
  if (date) dir /= *date;
  return dir / ("channel-zarn-" + channel + ".toml");
}

// Builds every archive first, because each archive's hash must be known before the manifest text
// is complete. The manifest is then written to each place `where` selects, and the same text is
// returned even when no place is selected.
std::string DistTree::publish(const DistChannel& ch, Publish where) {
  fs::path date_dir = m_root / "dist" / ch.date;
  fs::create_directories(date_dir);
  std::ostringstream toml;
  toml << "manifest-version = \"2\"\ndate = " << quote(ch.date) << "\n";

  // Every component is its own package: one archive per package and target.
  std::map<std::string, std::vector<const DistComponent*>> by_pkg;
  // `std::map` orders packages by name; components of one package keep their order in
  // `ch.components`. The pointers stay valid because `ch` is not modified here.
  for (const auto& c : ch.components) by_pkg[c.pkg].push_back(&c);
  std::string version_text = ch.version + " (0000000 " + ch.date + ")";
  for (const auto& [pkg, comps] : by_pkg) {
    toml << "\n[pkg." << quote(pkg) << "]\nversion = " << quote(version_text) << "\n";
    for (const auto* c : comps) {
      toml << "\n[pkg." << quote(pkg) << ".target." << quote(c->target) << "]\n";
      // An unavailable target is listed without url or hash, and no archive is built for it.
      if (!c->available) {
        toml << "available = false\ncomponents = []\nextensions = []\n";
        continue;
      }
      fs::path staging = m_root / ".build" / installer_name(*c);
      // Clears anything left in this staging folder from an earlier component with the same
      // installer name, so the archive holds only this component.
      fs::remove_all(staging);
      lay_out_package(staging, {c}, m_mock_tool);
      toml << "available = true\n";
      for (Compression z : ch.compressions) {
        fs::path out = archive(ch, pkg, c->target, z);
        write_tarball(out, staging, file_stem(ch, pkg, c->target), z);
        // The gzip entry uses plain "url"/"hash"; xz and zstd use the "xz_" and "zst_" prefixed
        // keys, one pair per entry in `ch.compressions`.
        std::string key = z == Compression::GZip ? "" : z == Compression::XZ ? "xz_" : "zst_";
        toml << key << "url = " << quote(std::string(OFFICIAL_DIST) + "/" + ch.date + "/" + out.filename().string())
             << "\n" << key << "hash = " << quote(sha256_file(out)) << "\n";
      }
      toml << "components = []\nextensions = []\n";
      fs::remove_all(staging);
    }
  }
  fs::remove_all(m_root / ".build");

  // The combined "zarn" package has one target per host and lists under each host every component
  // of the channel, including those of other targets, components first and extensions second.
  toml << "\n[pkg.zarn]\nversion = " << quote(version_text) << "\n";
  for (const auto& host : ch.hosts) {
    toml << "\n[pkg.zarn.target." << quote(host) << "]\navailable = true\n"
         << "url = " << quote(std::string(OFFICIAL_DIST) + "/" + ch.date + "/zarn-" + ch.version + "-" + host + ".tar.gz")
         << "\nhash = " << quote(std::string(64, '0')) << "\n";
    for (bool ext : {false, true}) {
      for (const auto& c : ch.components) {
        if (c.is_extension != ext) continue;
        toml << "\n[[pkg.zarn.target." << quote(host) << "." << (ext ? "extensions" : "components") << "]]\n"
             << "pkg = " << quote(c.pkg) << "\ntarget = " << quote(c.target)
             << "\nis_extension = " << (ext ? "true" : "false") << "\n";
      }
    }
  }
  // Renames and profiles come out sorted by key because both are `std::map`s.
  for (const auto& [from, to] : ch.renames) toml << "\n[renames." << quote(from) << "]\nto = " << quote(to) << "\n";
  if (!ch.profiles.empty()) {
    toml << "\n[profiles]\n";
    for (const auto& [name, list] : ch.profiles) {
      toml << name << " = [";
      for (std::size_t i = 0; i < list.size(); ++i) toml << (i ? ", " : "") << quote(list[i]);
      toml << "]\n";
    }
  }
  std::string text = toml.str();
  // Each written manifest gets its own ".sha256" companion, which a client reads before the
  // manifest itself.
  auto put = [&](const fs::path& p) {
    write_text(p, text);
    write_sha256_companion(p);
  };
  if (where.dated) put(manifest(ch.channel, ch.date));
  if (where.as_current) put(manifest(ch.channel));
  if (where.staging) put(m_root / "dist" / "staging" / ("channel-zarn-" + ch.channel + ".toml"));
  return text;
}

// Writes archives directly under "dist" rather than in a date folder, overwriting any from an
// earlier call with the same version and host.
void DistTree::publish_legacy(const DistChannel& ch) {
  std::string list;
  for (const auto& host : ch.hosts) {
    std::vector<const DistComponent*> comps;
    for (const auto& c : ch.components)
      if ((c.pkg == "zezid" || c.pkg == "brollo" || c.pkg == "zarn-docs") && (c.target == host || c.target == "*"))
        comps.push_back(&c);
    // The legacy installer lists its components without targets.
    std::vector<DistComponent> plain;
    // Copies are forced to target "*" and to non-extension, so `installer_name` yields the bare
    // package name in the combined package.
    for (const auto* c : comps) plain.push_back({c->pkg, "*", false, c->files});
    // Pointers are taken only after `plain` is fully filled; taking them during the loop above
    // would leave earlier ones dangling when the vector reallocates.
    std::vector<const DistComponent*> ptrs;
    for (const auto& c : plain) ptrs.push_back(&c);
    fs::path staging = m_root / ".build" / "legacy";
    fs::remove_all(staging);
    lay_out_package(staging, ptrs, m_mock_tool);
    std::string name = "zarn-" + ch.version + "-" + host;
    fs::path out = m_root / "dist" / (name + ".tar.gz");
    // The top folder of the tarball has the same name as the archive without its suffix.
    write_tarball(out, staging, name, Compression::GZip);
    write_sha256_companion(out);
    list += name + ".tar.gz\n";
  }
  fs::remove_all(m_root / ".build");
  // A channel that starts with a digit is a version, and such a channel gets no channel list; an
  // empty channel gets none either.
  if (!ch.channel.empty() && !std::isdigit(static_cast<unsigned char>(ch.channel[0]))) {
    fs::path p = m_root / "dist" / ("channel-zarn-" + ch.channel);
    write_text(p, list);
    write_sha256_companion(p);
  }
}

// Reads in 64 KiB chunks and returns 64 lowercase hex digits, two per digest byte.
std::string sha256_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::array<char, 65536> buf{};
  // The last read may fill only part of the buffer and set failbit; `gcount` still gives the bytes
  // actually read, and the loop then ends.
  while (f) {
    f.read(buf.data(), buf.size());
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(f.gcount()));
  }
  std::array<unsigned char, 32> md{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md.data(), &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

void write_sha256_companion(const fs::path& p) {
  // Two spaces separate the hash from the name; readers of the companion take its first 64
  // characters as the hash.
  write_text(p.string() + ".sha256", sha256_file(p) + "  " + p.filename().string() + "\n");
}

// Writes in restricted pax tar format, through the filter chosen by `c`. Entry order, times and
// modes depend only on the folder's contents, so equal input gives equal bytes.
void write_tarball(const fs::path& out, const fs::path& dir, const std::string& top, Compression c) {
  fs::create_directories(out.parent_path());
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  int r = c == Compression::GZip ? archive_write_add_filter_gzip(a)
          : c == Compression::XZ ? archive_write_add_filter_xz(a)
                                 : archive_write_add_filter_zstd(a);
  // The filter or the output file failing to open ends the call with `std::runtime_error`, after
  // the archive handle is freed.
  if (r != ARCHIVE_OK || archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) {
    std::string why = archive_error_string(a) ? archive_error_string(a) : "unknown";
    archive_write_free(a);
    throw std::runtime_error("cannot write " + out.string() + ": " + why);
  }
  // Sorted, so that archives of the same content are the same bytes.
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    entries.push_back(it->path());
  // `fs::path` compares element by element, so each folder sorts before everything inside it and
  // is written first.
  std::sort(entries.begin(), entries.end());
  auto add = [&](const fs::path& p, const std::string& name) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // A fixed modification time keeps the archive bytes independent of when the files were
    // written.
    archive_entry_set_mtime(e, 1700000000, 0);
    if (fs::is_directory(p)) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
      archive_write_header(a, e);
    } else {
      std::ifstream f(p, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // Only the owner-execute bit decides the mode, so mock tools copied with execute permission
      // come out as 0755 and all other files as 0644.
      bool exec = (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, exec ? 0755 : 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
      archive_write_header(a, e);
      archive_write_data(a, data.data(), data.size());
    }
    archive_entry_free(e);
  };
  // The folder itself becomes the top-level entry `top`; every other path is placed under it with
  // forward slashes.
  add(dir, top);
  for (const auto& p : entries) add(p, top + "/" + fs::relative(p, dir).generic_string());
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace morvel::test
