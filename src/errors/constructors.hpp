#pragma once
// Named ways to build the general error value, each with the fixed text the
// user sees. Callers use these instead of repeating the texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "errors/dist_resolve_error.hpp"
#include "errors/error.hpp"
#include "errors/morvel_error.hpp"
#include "errors/parse_int.hpp"
#include "errors/vs_install_error.hpp"

namespace morvel::errors {

// The error text of a TOML reader, kept as the reader formatted it.
struct TomlError {
  std::string text;
  std::string message() const { return text; }
};
// "{description} at line {l}, column {c}" from a TOML reader's parse error.
inline TomlError toml_error(std::string_view description, std::uint64_t line, std::uint64_t column) {
  return TomlError{fmt::format("{} at line {}, column {}", description, line, column)};
}

// Contexts.
Error error_with_morvel_context(Error e, MorvelError context);
Error toml_error_with_static_context(TomlError e, std::string_view context);

// Values of the wrong shape in a file being read.
Error unknown_variant_error(std::string_view found, std::span<const std::string_view> expected);

// Environment variables.
Error download_timeout_error(ParseIntError e);
Error io_threads_error(ParseIntError e);
Error io_threads_zero_error();

// Names, targets and hosts.
Error partial_version_error(Error version_error);
Error host_not_partial_tuple_error(std::string_view host);
Error host_without_arch_error(std::string_view host);
Error host_without_os_error(std::string_view host);
Error unparsable_target_tuple_error(std::string_view text);
// The name error that caused it is deliberately not shown.
Error invalid_override_file_name_error(const std::filesystem::path& file);

// Channels and manifests.
Error package_not_found_error(std::string_view package);
Error unknown_target_error(std::string_view target);
Error profile_not_found_error(std::string_view profile);
// ComponentsUnsupportedV1 for a toolchain with old-format (v1) records,
// MissingManifest otherwise.
Error components_unsupported_error(bool has_v1_records, std::string_view toolchain_name,
                                   std::string_view desc);

// Toolchain selection: the program's name, or "Zarn" when it has none.
Error toolchain_not_selected_error(const std::optional<std::string>& program);

// Installer and documentation.
Error vs_install_failed_error(VsInstallError e);
Error zarn_already_installed_error();
Error invalid_doc_path_error(const std::filesystem::path& path);

}  // namespace morvel::errors
