/*
 * Turns a failing installer exit code into a message: `code_text` looks the code up, and `message`
 * appends the number itself, so unlisted codes stay identifiable.
 */
#include "errors/vs_install_error.hpp"

#include <fmt/format.h>

namespace morvel {
namespace {

// The installer's documented exit codes.
std::string_view code_text(std::int32_t code) {
  switch (code) {
    case 740: return "elevation required";
    case 1001: return "Visual Studio installer process is running";
    case 1003: return "Visual Studio is in use";
    case 1602: return "operation was canceled";
    case 1618: return "another installation running";
    case 1641: return "operation completed successfully, and reboot was initiated";
    case 3010: return "operation completed successfully, but install requires reboot before it can be used";
    case 5003: return "bootstrapper failed to download installer";
    case 5004: return "operation was canceled";
    case 5005: return "bootstrapper command-line parse error";
    case 5007: return "operation was blocked - the computer does not meet the requirements";
    case 8001: return "arm machine check failure";
    case 8002: return "background download precheck failure";
    case 8003: return "out of support selectable failure";
    case 8004: return "target directory failure";
    case 8005: return "verifying source payloads failure";
    case 8006: return "Visual Studio processes running";
    case -1073720687: return "connectivity failure";
    case -1073741510: return "Microsoft Visual Studio Installer was terminated";
    // Any code not listed, including 0, gets this generic text.
    default: return "error installing Visual Studio";
  }
}

}  // namespace

// For code 1618 this gives "another installation running (exit code 1618)".
std::string VsInstallError::message() const { return fmt::format("{} (exit code {})", code_text(code), code); }
std::string VsInstallError::debug() const { return fmt::format("VsInstallError({})", code); }

}  // namespace morvel
