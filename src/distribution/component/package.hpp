#pragma once
// Installer packages: the directory tree every component archive unpacks to.
//   zarn-installer-version   the format version, "3" (white space around it ignored)
//   components               the component names the package holds, one per line
//   {component}/manifest.in  "file:path" and "dir:path" lines, paths relative
//                            to the component's directory, "/" separators
// A component's directory is normally its full name; a package may also
// carry it under the component's short name. Installing places every listed
// entry into the prefix through a ComponentRegistration, so the records and
// the Transaction know every file.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "distribution/component/components.hpp"
#include "distribution/component/transaction.hpp"
#include "errors/error.hpp"
#include "utils/temp.hpp"

namespace morvel::dist::component {

class ComponentPackage {
 public:
  virtual ~ComponentPackage() = default;
  // Whether the package holds `name`, or `short_name` when one is given.
  virtual bool contains(std::string_view name, std::optional<std::string_view> short_name) const = 0;
  virtual Result<Transaction> install(const Components& target, std::string_view name,
                                      std::optional<std::string_view> short_name, Transaction tx) const = 0;
  virtual std::vector<std::string> components() const = 0;
};

// Whether entries leave the package intact (copied) or are moved out of it.
enum class Placement { Copy, Move };

class DirectoryPackage final : public ComponentPackage {
 public:
  static constexpr std::string_view VERSION = "3";

  // Reads the package at `directory`, which it owns: on failure, or when the
  // package is dropped, the whole tree is deleted.
  static Result<DirectoryPackage> create(utils::temp::Dir directory, Placement placement);

  bool contains(std::string_view name, std::optional<std::string_view> short_name) const override;
  Result<Transaction> install(const Components& target, std::string_view name,
                              std::optional<std::string_view> short_name, Transaction tx) const override;
  std::vector<std::string> components() const override;

  const fs::path& path() const { return m_directory.path(); }

 private:
  DirectoryPackage(utils::temp::Dir directory, std::set<std::string> names, Placement placement)
      : m_directory(std::move(directory)), m_names(std::move(names)), m_placement(placement) {}

  utils::temp::Dir m_directory;
  std::set<std::string> m_names;
  Placement m_placement;
};

}  // namespace morvel::dist::component
