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

namespace me {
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
}  // namespace me

struct MorvelError : VariantError<
      me::BrokenPartialFile, me::IncompletePartialFile, me::ComponentDownloadFailed,
      me::ComponentMissingDir, me::ComponentMissingFile, me::CreatingDirectory,
      me::InvalidToolchainName, me::LinkingFile, me::LocatingWorkingDir, me::ChecksumFailed,
      me::ComponentConflict, me::ComponentsUnsupported, me::ComponentsUnsupportedV1,
      me::CorruptComponent, me::DownloadingFile, me::DownloadNotExists, me::MissingManifest,
      me::MissingPackageForComponent, me::ReadingDirectory, me::ReadingFile, me::ParsingFile,
      me::RemovingDirectory, me::RemovingFile, me::RenamingFile,
      me::RequestedComponentsUnavailable, me::RunningCommand, me::ToolchainIncompatible,
      me::ToolchainNotInstallable, me::ToolchainNotInstalled, me::PathToolchainNotInstalled,
      me::ToolchainNotSelected, me::UnknownComponents, me::UnavailableTarget, me::UnknownTarget,
      me::TargetNotInstalled, me::BrokenProxy, me::UnknownMetadataVersion,
      me::UnsupportedVersion, me::WritingFile, me::IOError> {
  using VariantError::VariantError;

  std::string message() const;
  std::string debug() const;
  // The I/O error of RenamingFile and IOError; empty for the others.
  std::vector<std::string> source_messages() const;
};

}  // namespace morvel
