/*
 * Keeps the installed-component records of one prefix: the list of names, one manifest per
 * component, and the metadata version. Components::open checks the version and gives a handle that
 * list and find read the record through. add returns a ComponentRegistration that notes each file
 * or directory it places through the transaction; its finish writes the manifest, then rewrites
 * the record and the version. InstalledComponent::uninstall works the other way: it replaces the
 * record without the name, removes the listed entries newest first, then the folders this empties,
 * then the manifest. Every change runs in the Transaction passed in, which is handed back on
 * success.
 */
#include "distribution/component/components.hpp"


#include <cstdio>
#include <set>

#include "distribution/component/safe_path.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "platform/fs.hpp"
#include "utils/utils.hpp"

namespace morvel::dist::component {

namespace {

// File names of the shared records, resolved through the prefix's manifest folder.
constexpr std::string_view COMPONENTS_FILE = "components";
constexpr std::string_view VERSION_FILE = "zarn-installer-version";

// For "rls" this gives "manifest-rls".
std::string manifest_name(std::string_view component) { return "manifest-" + std::string(component); }

// The error for a manifest that cannot be read back, naming the component.
Error corrupt(std::string_view component) {
  return Error::from(MorvelError{morvel_error::CorruptComponent{std::string(component)}});
}

// Length of the white-space character at the start of `s` (0 when none).
std::size_t space_at_start(std::string_view s) {
  // UTF-8 forms of the non-ASCII white-space characters. Each is two or three bytes long, which is
  // what space_at_end relies on.
  static constexpr std::string_view WIDE[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  if (s.empty()) return 0;
  // ASCII white space is always one byte.
  if (std::string_view(" \t\n\v\f\r").find(s[0]) != std::string_view::npos) return 1;
  for (auto w : WIDE)
    if (s.starts_with(w)) return w.size();
  return 0;
}
std::size_t space_at_end(std::string_view s) {
  if (s.empty()) return 0;
  if (std::string_view(" \t\n\v\f\r").find(s.back()) != std::string_view::npos) return 1;
  // Tries a two-byte tail and then a three-byte tail. The match must cover the whole tail, so it
  // finds exactly one wide character ending the text and never a prefix of a longer one.
  for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n)
    if (space_at_start(s.substr(s.size() - n)) == n) return n;
  return 0;
}

// The components record without every line equal to `name`, written to
// `dest` with LF line ends. Errors are the bare I/O error.
Result<void> filter_record(const fs::path& record, const fs::path& dest, std::string_view name) {
  // Any open failure other than invalid_argument keeps the system's own error code.
  auto opened = platform::fs::open_regular_file(record);
  if (!opened)
    return std::unexpected(Error::from(opened.error() == std::errc::invalid_argument
                                           ? IoError::other("not a regular file")
                                           : IoError::from(opened.error())));
  std::string text;
  auto read = platform::fs::read_to_end(*opened, text);
  if (!read) return std::unexpected(Error::from(IoError::from(read.error())));
  // The record must be UTF-8 before any line is compared with the name.
  if (!::morvel::text::is_valid_utf8(text)) return std::unexpected(Error::from(IoError::other("stream did not contain valid UTF-8")));

  // The destination is truncated, so a reused temporary file keeps nothing from before.
  OutputFile out = TRY(OutputFile::open_truncate(dest));
  for (const auto& line : split_lines(text)) {
    // Only exact matches are dropped. Lines are compared after split_lines has removed a CR before
    // an LF.
    if (line == name) continue;
    TRY(out.write(line));
    TRY(out.write("\n"));
  }
  return out.close();
}

// A failed lstat counts as "not a link", so a record that does not exist yet passes.
Result<void> refuse_link(const fs::path& record) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(record, ec)))
    return std::unexpected(Error::fmt("refusing to write a record through a symbolic link: '{}'", record.string()));
  return {};
}

// Wraps `cause` with a WritingFile context carrying the role and the path.
Error writing(std::string_view role, const fs::path& path, const Error& cause) {
  return cause.context(MorvelError{morvel_error::WritingFile{std::string(role), path}});
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A CR is dropped only when an LF follows it. For "a\r\nb\r" the result is {"a", "b\r"}. For
    // "a\n" it is {"a"}, and for "" it is {}.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // The last piece had no LF, so it is kept and the loop ends.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view trim_whitespace(std::string_view text) {
  while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
  return text;
}

std::string ManifestEntry::encode() const {
  // An Unknown entry writes back the word it was read with, so decoding and then encoding an
  // unknown line gives the same line.
  std::string word = kind == Kind::File ? "file" : kind == Kind::Dir ? "dir" : unknown_kind;
  // Records always use "/" whatever the platform's separator.
  std::string p = path.generic_string();
  return word + ":" + p;
}

std::optional<ManifestEntry> ManifestEntry::decode(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ManifestEntry e;
  std::string_view word = line.substr(0, colon);
  if (word == "file") e.kind = Kind::File;
  else if (word == "dir") e.kind = Kind::Dir;
  else e = ManifestEntry{Kind::Unknown, std::string(word), {}};
  // Only the first ':' splits, so "file:a:b" has the path "a:b". make_preferred turns the stored
  // "/" into the platform separator.
  e.path = fs::path(std::string(line.substr(colon + 1))).make_preferred();
  return e;
}

Result<Components> Components::open(InstallPrefix prefix) {
  fs::path version = prefix.manifest_file(VERSION_FILE);
  // A prefix without a version file is accepted as it is.
  if (utils::is_file(version)) {
    std::string text = TRY(utils::read_file(VERSION_FILE, version));
    // Surrounding white space, such as a trailing LF added by hand, does not make "3" unreadable.
    std::string_view found = trim_whitespace(text);
    if (found != INSTALLER_VERSION)
      return std::unexpected(Error::fmt("unsupported metadata version in existing installation: {}", found));
  }
  return Components(std::move(prefix));
}

Result<std::vector<InstalledComponent>> Components::list() const {
  fs::path record = m_prefix.manifest_file(COMPONENTS_FILE);
  std::vector<InstalledComponent> out;
  // No record yet means nothing is installed, not an error.
  if (!utils::is_file(record)) return out;
  std::string text = TRY(utils::read_file(COMPONENTS_FILE, record));
  // Each entry holds its own copy of this Components.
  for (auto& line : split_lines(text)) out.emplace_back(*this, std::move(line));
  return out;
}

Result<std::optional<InstalledComponent>> Components::find(std::string_view name) const {
  std::vector<InstalledComponent> all = TRY(list());
  // The first line with the name wins.
  for (auto& c : all)
    if (c.name() == name) return std::optional<InstalledComponent>(std::move(c));
  return std::optional<InstalledComponent>();
}

ComponentRegistration Components::add(std::string name, Transaction tx) const {
  // The registration keeps a copy of this Components and takes over `tx`.
  return ComponentRegistration(*this, std::move(name), std::move(tx));
}

Result<void> ComponentRegistration::copy_file(const fs::path& rel, const fs::path& src) {
  // `rel` is stored as given, and encode later writes it with "/" separators.
  m_entries.push_back({ManifestEntry::Kind::File, {}, rel});
  return m_tx.copy_file(m_name, rel, src);
}

Result<void> ComponentRegistration::move_file(const fs::path& rel, const fs::path& src) {
  m_entries.push_back({ManifestEntry::Kind::File, {}, rel});
  return m_tx.move_file(m_name, rel, src);
}

Result<void> ComponentRegistration::copy_dir(const fs::path& rel, const fs::path& src) {
  m_entries.push_back({ManifestEntry::Kind::Dir, {}, rel});
  return m_tx.copy_dir(m_name, rel, src);
}

Result<void> ComponentRegistration::move_dir(const fs::path& rel, const fs::path& src) {
  m_entries.push_back({ManifestEntry::Kind::Dir, {}, rel});
  return m_tx.move_dir(m_name, rel, src);
}

Result<Transaction> ComponentRegistration::finish() && {
  // Taken out first, so that any failure below rolls it back on return.
  Transaction tx = std::move(m_tx);
  const InstallPrefix& prefix = tx.prefix();
  // The name is checked before it becomes part of a file name under the prefix.
  TRY(check_component_name(m_name));

  fs::path manifest_rel = InstallPrefix::rel_manifest_file(manifest_name(m_name));
  fs::path manifest_abs = prefix.path / manifest_rel;
  OutputFile manifest = TRY(tx.add_file(m_name, manifest_rel));
  for (const auto& e : m_entries) {
    auto w = manifest.write(e.encode() + "\n");
    // Write and close failures name the manifest's absolute path.
    if (!w) return std::unexpected(writing("component", manifest_abs, w.error()));
  }
  if (auto c = manifest.close(); !c) return std::unexpected(writing("component", manifest_abs, c.error()));

  // The two shared records are rewritten whole and crash-safely (sibling
  // file, flushed, renamed), never through a link a package put there.
  fs::path record_rel = InstallPrefix::rel_manifest_file(COMPONENTS_FILE);
  fs::path record_abs = prefix.path / record_rel;
  // Checked before the record is registered as modified, so a link is refused without any change
  // to the transaction.
  TRY(refuse_link(record_abs));
  TRY(tx.modify_file(record_rel));
  std::string record;
  if (utils::is_file(record_abs)) record = TRY(utils::read_file(COMPONENTS_FILE, record_abs));
  // Without this, a record whose last line has no LF would have the new name joined onto that
  // line.
  if (!record.empty() && !record.ends_with('\n')) record += '\n';
  TRY(utils::write_file_atomic(COMPONENTS_FILE, record_abs, record + m_name + "\n"));

  fs::path version_rel = InstallPrefix::rel_manifest_file(VERSION_FILE);
  fs::path version_abs = prefix.path / version_rel;
  TRY(refuse_link(version_abs));
  TRY(tx.modify_file(version_rel));
  // The version is written without a line end, the same form open trims and compares.
  TRY(utils::write_file_atomic(VERSION_FILE, version_abs, INSTALLER_VERSION));
  return tx;
}

Result<Transaction> InstalledComponent::uninstall(Transaction tx) const {
  const std::string& name = m_name;
  TRY(check_component_name(name));
  const InstallPrefix& prefix = tx.prefix();

  // 1-2: the record without this component, put in place under the transaction.
  fs::path record_rel = InstallPrefix::rel_manifest_file(COMPONENTS_FILE);
  fs::path record_abs = prefix.path / record_rel;
  // The filtered record is built in the transaction's temporary area first. Only after
  // tx.modify_file does it replace the record, through a rename.
  utils::temp::File filtered = TRY(tx.temp()->new_file());
  if (auto f = filter_record(record_abs, filtered.path(), name); !f)
    return std::unexpected(f.error().context(fmt::format("could not copy {} file from '{}' to '{}'",
                                                         COMPONENTS_FILE, record_abs.string(),
                                                         filtered.path().string())));
  TRY(tx.modify_file(record_rel));
  TRY(utils::rename(COMPONENTS_FILE, filtered.path(), record_abs));

  // 3: the component's manifest; a line without ':' makes it unusable.
  fs::path manifest_rel = InstallPrefix::rel_manifest_file(manifest_name(name));
  std::string text = TRY(utils::read_file("component", prefix.path / manifest_rel));
  std::vector<ManifestEntry> entries;
  for (const auto& line : split_lines(text)) {
    auto e = ManifestEntry::decode(line);
    // Every line is decoded before anything is removed. A line without ':' stops the uninstall
    // with nothing deleted.
    if (!e) return std::unexpected(corrupt(name));
    entries.push_back(std::move(*e));
  }

  // 4-5: remove, last placed first, noting the deepest directories touched.
  std::set<fs::path> leaves, ancestors;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    switch (it->kind) {
      case ManifestEntry::Kind::File: TRY(tx.remove_file(name, it->path)); break;
      case ManifestEntry::Kind::Dir: TRY(tx.remove_dir(name, it->path)); break;
      case ManifestEntry::Kind::Unknown: return std::unexpected(corrupt(name));
    }
    const fs::path& p = it->path;
    // Absolute paths and top-level entries have no folder of their own to clean up.
    if (p.is_absolute() || !p.has_parent_path()) continue;
    fs::path dir = p.parent_path();
    // A folder already known, whether as a leaf or as a parent of a deeper leaf, needs no more
    // work.
    if (leaves.contains(dir) || ancestors.contains(dir)) continue;
    leaves.insert(dir);
    // Climbs toward the prefix and drops each parent from `leaves`. For "lib/x/y" the leaf is
    // "lib/x" and "lib" becomes an ancestor. The step-6 walk from "lib/x" reaches "lib" anyway.
    for (fs::path up = dir.parent_path(); !up.empty() && up.has_filename(); up = up.parent_path()) {
      leaves.erase(up);
      // Once a parent is already an ancestor, every folder above it is too.
      if (!ancestors.insert(up).second) break;
    }
  }

  // 6: directories left empty go too, bottom up; one still holding files of
  // another component stops the walk. The prefix itself is never reached.
  for (fs::path dir : leaves) {
    while (true) {
      std::error_code ec;
      fs::directory_iterator listing(prefix.path / dir, ec);
      // A folder that is missing, unreadable or not empty ends the walk for this leaf.
      if (ec || listing != fs::directory_iterator()) break;
      TRY(tx.remove_dir(name, dir));
      // After a top-level folder such as "lib", the parent would be the prefix, so the walk stops
      // there.
      if (!dir.has_filename() || !dir.has_parent_path()) break;
      dir = dir.parent_path();
    }
  }

  // 7: the component's manifest.
  TRY(tx.remove_file(name, manifest_rel));
  return tx;
}

Result<std::vector<std::string>> installed_std_targets(const Components& components) {
  constexpr std::string_view PREFIX = "zarn-std-";
  std::vector<InstalledComponent> all = TRY(components.list());
  std::vector<std::string> targets;
  for (const auto& c : all)
    if (c.name().starts_with(PREFIX)) targets.push_back(c.name().substr(PREFIX.size()));
  return targets;
}

Result<std::vector<std::string>> list_installed_components(const fs::path& toolchain_dir) {
  // Opening checks the metadata version, so a folder with another version fails here before its
  // record is read.
  Components components = TRY(Components::open(InstallPrefix{toolchain_dir}));
  std::vector<std::string> names;
  for (const auto& c : TRY(components.list())) names.push_back(c.name());
  return names;
}

}  // namespace morvel::dist::component
