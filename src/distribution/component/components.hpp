#pragma once
// The registry of components installed in one toolchain directory, kept in
// three text records under "lib/zarnlib":
//   "components"               one installed component name per line (LF);
//   "manifest-{name}"          per component, one "kind:path" line per file
//                              ("file") or directory ("dir") it placed, with
//                              "/" separators, in order of placement;
//   "zarn-installer-version"   the metadata version, "3" without a line end.
// Readers drop a CR before an LF and keep a last line without LF. Every
// change to the records and to the component's files runs in a Transaction.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "distribution/component/transaction.hpp"
#include "distribution/component/prefix.hpp"
#include "errors/error.hpp"

namespace morvel::dist::component {

class ComponentRegistration;
class InstalledComponent;

// The record lines of a text: split at LF, one CR before it dropped, a last
// line without LF kept, no empty line after a final LF.
std::vector<std::string> split_lines(std::string_view text);

// Without leading and trailing white space (Unicode's, not only ASCII's).
std::string_view trim_whitespace(std::string_view text);

// The only metadata version this program reads and writes.
inline constexpr std::string_view INSTALLER_VERSION = "3";

struct ManifestEntry {
  enum class Kind { File, Dir, Unknown };
  Kind kind = Kind::File;
  std::string unknown_kind;  // the word, for Kind::Unknown
  fs::path path;             // relative to the prefix

  // "file:bin/zezid"
  std::string encode() const;
  // Absent for a line without ':'; the path is everything after the first ':'.
  static std::optional<ManifestEntry> decode(std::string_view line);
};

class Components {
 public:
  // Refuses an installation whose metadata version is not ours.
  static Result<Components> open(InstallPrefix prefix);

  const InstallPrefix& prefix() const { return m_prefix; }

  // In record order; empty when there is no record.
  Result<std::vector<InstalledComponent>> list() const;
  Result<std::optional<InstalledComponent>> find(std::string_view name) const;
  // Starts registering `name`; the registration owns `tx` until `finish`.
  ComponentRegistration add(std::string name, Transaction tx) const;

 private:
  explicit Components(InstallPrefix prefix) : m_prefix(std::move(prefix)) {}
  InstallPrefix m_prefix;
};

class InstalledComponent {
 public:
  InstalledComponent(Components components, std::string name)
      : m_components(std::move(components)), m_name(std::move(name)) {}
  const std::string& name() const { return m_name; }

  // Removes the component's line from the record, its files and directories
  // (last placed first), the directories this leaves empty, and its manifest.
  Result<Transaction> uninstall(Transaction tx) const;

 private:
  Components m_components;
  std::string m_name;
};

class ComponentRegistration {
 public:
  ComponentRegistration(Components components, std::string name, Transaction tx)
      : m_components(std::move(components)), m_name(std::move(name)), m_tx(std::move(tx)) {}

  const std::string& name() const { return m_name; }

  Result<void> copy_file(const fs::path& rel, const fs::path& src);
  Result<void> move_file(const fs::path& rel, const fs::path& src);
  Result<void> copy_dir(const fs::path& rel, const fs::path& src);
  Result<void> move_dir(const fs::path& rel, const fs::path& src);

  // Writes the component's manifest, appends it to the record and stamps the
  // metadata version; hands the transaction back.
  Result<Transaction> finish() &&;

 private:
  Components m_components;
  std::string m_name;
  std::vector<ManifestEntry> m_entries;
  Transaction m_tx;
};

// The targets of the installed standard-library components ("zarn-std-{target}"), in record order.
Result<std::vector<std::string>> installed_std_targets(const Components& components);

// The names of the components installed in a toolchain folder, in record order.
Result<std::vector<std::string>> list_installed_components(const fs::path& toolchain_dir);

}  // namespace morvel::dist::component
