/*
 * Builds general `Error` values in three ways: `Error::msg` for fixed text, `Error::fmt` for text
 * with the caller's value formatted in, and `Error::from` for a typed error, often with a context
 * line added on top. Where a parse error is wrapped, it stays as the cause and the context text
 * becomes the message, so both appear to the user.
 */
#include "errors/constructors.hpp"

#include "errors/addresses.hpp"
#include "errors/deserialise.hpp"
#include "errors/text.hpp"

namespace morvel::errors {

Error error_with_morvel_context(Error e, MorvelError context) { return e.context(std::move(context)); }
Error toml_error_with_static_context(TomlError e, std::string_view context) {
  return Error::from(std::move(e)).context(std::string(context));
}

Error unknown_variant_error(std::string_view found, std::span<const std::string_view> expected) {
  return Error::msg(unknown_variant_text(found, expected));
}

// The ParseIntError stays the cause; for example a non-numeric value shows the context line first,
// then the parse error's own text beneath it.
Error download_timeout_error(ParseIntError e) {
  return Error::from(e).context("invalid value in MORVEL_DOWNLOAD_TIMEOUT -- must be a natural number greater than zero");
}
Error io_threads_error(ParseIntError e) {
  return Error::from(e).context("invalid value in MORVEL_IO_THREADS -- must be a natural number greater than zero");
}
// A zero parses without error, so this one has no cause and carries the whole text itself.
Error io_threads_zero_error() { return Error::msg("MORVEL_IO_THREADS must be a natural number greater than zero"); }

Error partial_version_error(Error version_error) {
  // `version_error` is taken by value and moved, so the added context does not copy it.
  return std::move(version_error).context("error parsing `PartialVersion`");
}
Error host_not_partial_tuple_error(std::string_view host) {
  return Error::fmt("Provided host '{}' couldn't be converted to partial tuple", host);
}
Error host_without_arch_error(std::string_view host) {
  return Error::fmt("Provided host '{}' did not specify a CPU architecture", host);
}
Error host_without_os_error(std::string_view host) {
  return Error::fmt("Provided host '{}' did not specify an operating system", host);
}
Error unparsable_target_tuple_error(std::string_view text) { return Error::fmt("Unable to parse target tuple: {}", text); }
Error invalid_override_file_name_error(const std::filesystem::path& file) {
  return Error::fmt("invalid toolchain name detected in override file '{}'", text::display(file));
}

Error package_not_found_error(std::string_view package) { return Error::fmt("package not found: '{}'", package); }
Error unknown_target_error(std::string_view target) {
  return Error::fmt("target '{}' not found in channel.  Perhaps check {} for available targets", target,
                    addresses::PLATFORM_SUPPORT);
}
Error profile_not_found_error(std::string_view profile) { return Error::fmt("profile not found: '{}'", profile); }
Error components_unsupported_error(bool has_v1_records, std::string_view toolchain_name, std::string_view desc) {
  // The choice depends only on the flag: with v1 records the toolchain name goes into
  // ComponentsUnsupportedV1, otherwise `desc` goes into MissingManifest.
  if (has_v1_records) return Error::from(MorvelError{morvel_error::ComponentsUnsupportedV1{std::string(toolchain_name)}});
  return Error::from(MorvelError{morvel_error::MissingManifest{std::string(desc)}});
}

Error toolchain_not_selected_error(const std::optional<std::string>& program) {
  // An empty `program` gives the fixed default name.
  return Error::from(MorvelError{morvel_error::ToolchainNotSelected{program.value_or("Zarn")}});
}

Error vs_install_failed_error(VsInstallError e) { return Error::from(e).context("failed to install Visual Studio"); }
Error zarn_already_installed_error() { return Error::msg("cannot install while Zarn is installed"); }
Error invalid_doc_path_error(const std::filesystem::path& path) {
  return Error::fmt("invalid doc file absolute path `{}`", text::display(path));
}

}  // namespace morvel::errors
