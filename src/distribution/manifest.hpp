#pragma once
// The channel manifest: what the distribution server says one release of a
// channel holds (packages, their archives and components per target, renames
// and profiles). Parsed from and written to TOML in manifest_read.cpp and
// manifest_write.cpp; a parsed manifest has passed the consistency checks
// (every component names a package that has an entry for its target, every
// rename points at a package).

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "distribution/names.hpp"
#include "errors/error.hpp"

namespace toml { inline namespace v3 { class node; } }

namespace morvel::dist {

class Manifest;

enum class BinaryCompression { GZip, XZ, ZStd };

struct HashedBinary {
  std::string url;
  std::string hash;  // SHA-256 as hexadecimal text
  BinaryCompression compression = BinaryCompression::GZip;
  bool operator==(const HashedBinary&) const = default;
};

// A component a package brings: package name and optional target.
// Equality ignores `is_extension`.
struct Component {
  std::string pkg;
  std::optional<TargetTuple> target;  // absent: any target
  bool is_extension = false;

  bool operator==(const Component& o) const { return pkg == o.pkg && target == o.target; }

  bool is_listed_in(std::span<const Component> list) const;
  // Short name in `m`, then "-" and the target when there is one.
  std::string qualified_name(const Manifest& m) const;
  // The short name when the component has no target or `target`, else the qualified name.
  std::string display_name(const Manifest& m, const TargetTuple& target) const;
  // The "target" text of its TOML form: the tuple, or "*" for none.
  std::string target_text() const { return target ? target->text : std::string("*"); }

  // Reads one component table ("pkg", "target", "is_extension").
  static Result<Component> deserialize(const toml::node& n);
};

// The package as built for one target; available exactly when it has archives.
struct TargetedPackage {
  std::vector<HashedBinary> bins;       // ZStd, then XZ, then GZip
  std::vector<Component> components;    // components, then extensions
  bool available() const { return !bins.empty(); }
  bool operator==(const TargetedPackage&) const = default;
};

struct PackageTargetSet {
  struct Wildcard {
    TargetedPackage package;
    bool operator==(const Wildcard&) const = default;
  };
  using Targeted = std::map<TargetTuple, TargetedPackage>;

  std::variant<Wildcard, Targeted> value;

  // One entry under "*" makes a wildcard; anything else stays targeted.
  static PackageTargetSet from_map(std::map<std::string, TargetedPackage> map);
  std::map<std::string, TargetedPackage> to_map() const;
  bool operator==(const PackageTargetSet&) const = default;
};

struct Package {
  std::string version;
  PackageTargetSet targets;

  // The wildcard entry for any target, or the entry for `target`.
  Result<const TargetedPackage*> target_package(const std::optional<TargetTuple>& target) const;
  bool operator==(const Package&) const = default;
};

struct Renamed {
  std::string to;
  bool operator==(const Renamed&) const = default;
};

// The only manifest format version, written "2".
enum class ManifestSchemaVersion { V2 };

struct ComponentInfo {
  Component component;
  std::string name;  // qualified name
  bool installed = false;
  bool available = false;
};

class Manifest {
 public:
  ManifestSchemaVersion manifest_version = ManifestSchemaVersion::V2;
  std::string date;
  std::map<std::string, Package> packages;
  std::map<std::string, Renamed> renames;
  std::map<std::string, std::string> reverse_renames;  // new name -> old name; never written
  std::map<Profile, std::vector<std::string>> profiles;

  static Result<Manifest> parse(std::string_view text);
  Result<std::string> to_toml() const;

  Result<const Package*> get_package(std::string_view name) const;
  // The old name the reverse renames hold for the component's package, else the package name.
  std::string short_name(const Component& c) const;
  // The component under its package's new name, when the manifest renamed it.
  std::optional<Component> apply_rename(const Component& c) const;
  // The entry of the "zarn" package for `target` (package-not-found or
  // unknown-target errors otherwise).
  Result<const TargetedPackage*> zarn_entry(const TargetTuple& target) const;
  // The components a new install gets for `profile` on `target`. A manifest
  // without profiles gives every non-extension component of "zarn" for the target.
  Result<std::vector<Component>> profile_components(Profile profile, const TargetTuple& target) const;
  // One row per component of the "zarn" package for `target`, sorted by component.
  Result<std::vector<ComponentInfo>> component_statuses(const TargetTuple& target,
                                                        std::span<const Component> installed) const;

  bool operator==(const Manifest&) const = default;

 private:
  Result<void> check_component_packages(const TargetedPackage& tp) const;
};

}  // namespace morvel::dist
