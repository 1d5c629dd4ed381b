/*
 * Renders a ToolchainNameError in two forms. message() gives a user-facing sentence for each kind,
 * built from an escaped copy of the text. debug() gives the kind's name followed by the quoted
 * text.
 */
#include "toolchain/name_error.hpp"

#include "errors/debug_text.hpp"
#include "errors/text.hpp"

namespace morvel::toolchain {

std::string ToolchainNameError::message() const {
  // The name comes from a file, the environment or the command line.
  const std::string text = ::morvel::text::escape_controls(this->text);
  switch (kind) {
    case Kind::OfficialName: return fmt::format("invalid official toolchain name '{}'", text);
    case Kind::CustomName: return fmt::format("invalid custom toolchain name '{}'", text);
    case Kind::PathToolchain: return fmt::format("invalid path toolchain '{}'", text);
    case Kind::PathToolchainRelative: return fmt::format("relative path toolchain '{}'", text);
    case Kind::ToolchainPath: return fmt::format("invalid toolchain: the path '{}' has no bin/ directory", text);
    case Kind::ToolchainName: return fmt::format("invalid toolchain name '{}'", text);
    // The stored text lacks its '+', so the message puts it back: a stored "nightly" is shown as
    // '+nightly'.
    case Kind::PlusPrefix:
      return fmt::format("invalid toolchain name '+{}'; valid toolchain names do not start with '+'", text);
  }
  // Reached only for a kind value outside the enumerators, such as one made by a cast; the message
  // is then empty.
  return {};
}

std::string ToolchainNameError::debug() const {
  const char* name = "";
  switch (kind) {
    case Kind::OfficialName: name = "OfficialName"; break;
    case Kind::CustomName: name = "CustomName"; break;
    case Kind::PathToolchain: name = "PathToolchain"; break;
    case Kind::PathToolchainRelative: name = "PathToolchainRelative"; break;
    case Kind::ToolchainPath: name = "ToolchainPath"; break;
    case Kind::ToolchainName: name = "ToolchainName"; break;
    case Kind::PlusPrefix: name = "PlusPrefix"; break;
  }
  // Gives, for example, CustomName("foo") with the text quoted by debug_quote. A kind value
  // outside the enumerators leaves the name empty.
  return fmt::format("{}({})", name, ::morvel::text::debug_quote(text));
}

}  // namespace morvel::toolchain
