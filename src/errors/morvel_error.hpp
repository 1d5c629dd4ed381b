#pragma once
// MorvelError: the main error enumeration. One variant per failure the
// program names itself, each with fixed fields and a fixed message template.
//
// The errors layer sits below names, manifests and toolchains, so fields whose
// type belongs to a higher layer are carried in the form the message needs:
// toolchain descriptions, names and target tuples as their display texts,
// components as package name plus optional target, and a manifest as the one
// table its messages read (reverse renames).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "errors/error.hpp"
#include "errors/variant_error.hpp"

namespace morvel {

// A component as error messages show it.
struct ComponentRef {
  std::string pkg;
  std::optional<std::string> target;  // target tuple display form
  bool operator==(const ComponentRef&) const = default;
};

struct UnknownComponentInfo {
  std::string name;                       // as the user gave it
  std::string description;                // as shown to the user
  std::optional<std::string> suggestion;  // closest known component name
};

namespace morvel_error {
using Path = std::filesystem::path;
struct BrokenPartialFile {};
struct IncompletePartialFile {};
struct ComponentDownloadFailed { std::string component; };
struct ComponentMissingDir { std::string name; Path path; };
struct ComponentMissingFile { std::string name; Path path; };
struct CreatingDirectory { std::string name; Path path; };
struct InvalidToolchainName { std::string name; };
struct LinkingFile { Path src; Path dest; };
struct LocatingWorkingDir {};
struct ChecksumFailed { std::string url; std::string expected; std::string calculated; };
struct ComponentConflict { std::string name; Path path; };
struct ComponentsUnsupported { std::string toolchain; };
struct ComponentsUnsupportedV1 { std::string toolchain; };
struct CorruptComponent { std::string component; };
struct DownloadingFile { std::string url; Path path; };
struct DownloadNotExists { std::string url; Path path; };
struct MissingManifest { std::string desc; };
struct MissingPackageForComponent { std::string component; };
struct ReadingDirectory { std::string name; Path path; };
struct ReadingFile { std::string name; Path path; };
struct ParsingFile { std::string name; Path path; };
struct RemovingDirectory { std::string name; Path path; };
struct RemovingFile { std::string name; Path path; };
struct RenamingFile { std::string name; Path src; Path dest; IoError source; };
struct RequestedComponentsUnavailable {
  std::vector<ComponentRef> components;               // never empty
  std::map<std::string, std::string> reverse_renames;  // of the manifest: new name -> old name
  std::string toolchain;
};
struct RunningCommand { std::string name; };
struct ToolchainIncompatible { std::string toolchain; std::string target_tuple; };
struct ToolchainNotInstallable { std::string toolchain; };
struct ToolchainNotInstalled {
  std::string name;       // display form of the ToolchainName
  bool is_custom = false; // custom names get no install hint
  bool is_active = false;
};
struct PathToolchainNotInstalled { Path path; };
struct ToolchainNotSelected { std::string program; };
struct UnknownComponents { std::string desc; std::vector<UnknownComponentInfo> components; };
struct UnavailableTarget { std::string desc; std::string target; };
struct UnknownTarget { std::string desc; std::string target; std::optional<std::string> suggestion; };
struct TargetNotInstalled { std::string desc; std::string target; std::optional<std::string> suggestion; };
struct BrokenProxy {};
struct UnknownMetadataVersion { std::string version; };
struct UnsupportedVersion { std::string version; };
struct WritingFile { std::string name; Path path; };
struct IOError { IoError error; };
// A change a killed process left half done in a toolchain, which could not
// be undone: the recovery's own error, shown whole, then the way out (the
// toolchain's uninstall) when the damaged toolchain is known.
struct ChangeNotUndone {
  Error cause;
  std::string toolchain = {};  // empty: the repair failed before it could tell
};
}  // namespace morvel_error

struct MorvelError : VariantError<
      morvel_error::BrokenPartialFile, morvel_error::IncompletePartialFile, morvel_error::ComponentDownloadFailed,
      morvel_error::ComponentMissingDir, morvel_error::ComponentMissingFile, morvel_error::CreatingDirectory,
      morvel_error::InvalidToolchainName, morvel_error::LinkingFile, morvel_error::LocatingWorkingDir, morvel_error::ChecksumFailed,
      morvel_error::ComponentConflict, morvel_error::ComponentsUnsupported, morvel_error::ComponentsUnsupportedV1,
      morvel_error::CorruptComponent, morvel_error::DownloadingFile, morvel_error::DownloadNotExists, morvel_error::MissingManifest,
      morvel_error::MissingPackageForComponent, morvel_error::ReadingDirectory, morvel_error::ReadingFile, morvel_error::ParsingFile,
      morvel_error::RemovingDirectory, morvel_error::RemovingFile, morvel_error::RenamingFile,
      morvel_error::RequestedComponentsUnavailable, morvel_error::RunningCommand, morvel_error::ToolchainIncompatible,
      morvel_error::ToolchainNotInstallable, morvel_error::ToolchainNotInstalled, morvel_error::PathToolchainNotInstalled,
      morvel_error::ToolchainNotSelected, morvel_error::UnknownComponents, morvel_error::UnavailableTarget, morvel_error::UnknownTarget,
      morvel_error::TargetNotInstalled, morvel_error::BrokenProxy, morvel_error::UnknownMetadataVersion,
      morvel_error::UnsupportedVersion, morvel_error::WritingFile, morvel_error::IOError,
      morvel_error::ChangeNotUndone> {
  using VariantError::VariantError;

  std::string message() const;
  std::string debug() const;
  // The I/O error of IOError, the causes of ChangeNotUndone; empty for the others (RenamingFile shows its
  // I/O error in its own message).
  std::vector<std::string> source_messages() const;
};

}  // namespace morvel
