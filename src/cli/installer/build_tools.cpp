/*
 * Decides whether an msvc host still lacks the C++ build tools and, if so, guides the user before
 * installation goes on. BuildToolsLocator holds the words listed in MORVEL_TEST_ONLY_BUILD_TOOLS
 * and answers whether cl.exe or a listed version is present. do_msvc_check turns the host text and
 * that locator into no plan, Automatic or Manual. maybe_install_msvc prints the notices, offers
 * three options and may call run_vs_installer. That call takes its exit code from
 * MORVEL_TEST_ONLY_VS_INSTALLER and adds the remaining words to the same locator, so a later
 * re-check sees them.
 */
#include "cli/installer/build_tools.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "cli/common.hpp"
#include "cli/markdown.hpp"
#include "cli/prompts.hpp"
#include "errors/vs_install_error.hpp"
#include "log/log.hpp"
#include "platform/path_list.hpp"
#include "process/process.hpp"
#include "toolchain/target_tuple.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace {

// Log target under which every message of this file is filed.
constexpr std::string_view BUILD_TOOLS_TARGET = "morvel::cli::self_update::windows";

constexpr std::string_view VS_DOWNLOAD_PAGE = "https://visualstudio.microsoft.com/downloads/";
constexpr std::string_view BUILD_TOOLS_DOC = "https://zarn-lang.github.io/morvel/installation/windows-msvc.html";
constexpr std::string_view VS_BOOTSTRAPPER = "https://aka.ms/vs/17/release/vs_community.exe";

// Words separated by ','.
std::vector<std::string> split_words(std::string_view text) {
  // Always yields at least one word, because the text after the last comma is kept even when
  // empty. "" gives {""}, "cl.exe,vs-17" gives {"cl.exe", "vs-17"}, and "a," gives {"a", ""}.
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(',', start);
    // When no comma is left, npos is passed as the length, which takes the rest of the text.
    words.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

}  // namespace

BuildToolsLocator::BuildToolsLocator(const Process& process) : m_process(process) {
  // Without the variable nothing counts as installed. An empty value yields one empty word, which
  // no lookup here asks for.
  if (auto v = process.var_os("MORVEL_TEST_ONLY_BUILD_TOOLS")) m_installed = split_words(*v);
}

bool BuildToolsLocator::has(std::string_view word) const {
  // Only whole words count, compared exactly, so "CL.EXE" does not count as "cl.exe".
  return std::ranges::find(m_installed, word) != m_installed.end();
}

bool BuildToolsLocator::find_cl() const { return has("cl.exe"); }

bool BuildToolsLocator::vs_installed() const {
  // When VisualStudioVersion is set, its value alone decides. "19.0" gives false even if "vs-17"
  // is listed.
  if (auto v = m_process.var_os("VisualStudioVersion"))
    return *v == "18.0" || *v == "17.0" || *v == "16.0" || *v == "15.0" || *v == "14.0";
  // Otherwise the words "vs-18" down to "vs-14" are looked for.
  for (int version = 18; version >= 14; --version)
    if (has("vs-" + std::to_string(version))) return true;
  return false;
}

void BuildToolsLocator::add(std::vector<std::string> words) {
  // Appends after the words from the environment. Duplicates do no harm, since has only asks
  // whether a word is present.
  m_installed.insert(m_installed.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
}

namespace {

std::string host_text(const InstallOptions& options, const Process& process) {
  // An explicit default host tuple from the options wins over the detected host.
  if (options.default_host_tuple) return *options.default_host_tuple;
  return toolchain::TargetTuple::host_or_fallback(process).text;
}

Result<void> say(const ColorableTerminal& out, std::string_view text) {
  // Written and flushed while one guard is held, so the text is out before a following read waits
  // for input.
  auto guard = out.lock();
  TRY(guard.write(text));
  TRY(guard.flush());
  return {};
}

void manual_text(const ColorableTerminal& out) {
  markdown::md(out, "\nYou can acquire the build tools by installing Microsoft Visual Studio.\n\n");
  markdown::md(out, fmt::format("    {}\n\nCheck the box for \"Desktop development with C++\" which will ensure that the\n"
                                "needed components are installed. If your locale language is not English,\nthen "
                                "additionally check the box for English under Language packs.\n\nFor more details see:\n\n",
                                VS_DOWNLOAD_PAGE));
  markdown::md(out, fmt::format("    {}\n\n_Install the C++ build tools before proceeding_.\n\nIf you will be targeting "
                                "the GNU ABI or otherwise know what you are\ndoing then it is fine to continue "
                                "installation without the build\ntools, but otherwise, install the C++ build tools "
                                "before proceeding.\n",
                                BUILD_TOOLS_DOC));
}

Result<Prerequisite> continue_or_abort(const Process& process) {
  // A yes continues; any other answer stops after an info log, and a failure to ask is returned as
  // the error.
  if (TRY(common::question_bool("\nContinue?", false, process))) return Prerequisite::Continue;
  log::info(BUILD_TOOLS_TARGET, "aborting installation");
  return Prerequisite::Stop;
}

Result<int> choose(const ColorableTerminal& out, const Process& process) {
  for (std::string_view line : {"\n1) Quick install via the Visual Studio Community installer\n",
                                "   (free for individuals, academic uses, and open source).\n",
                                "\n2) Manually install the prerequisites\n", "   (for enterprise and advanced users).\n",
                                "\n3) Don't install the prerequisites\n", "   (if you're targeting the GNU ABI).\n\n"})
    TRY(say(out, line));
  for (;;) {
    // Asks again until the answer is an option number, and prints a blank line after each answer.
    auto answer = TRY(common::answer_on_line(">", process, out));
    TRY(say(out, "\n"));
    std::string_view a = answer;
    // std::from_chars accepts no plus sign, so one leading '+' is dropped and "+2" reads as 2.
    if (a.starts_with('+')) a.remove_prefix(1);
    std::uint8_t n = 0;
    auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
    // The whole text must be digits naming 1 to 3. "02" gives 2, "2x" fails because p stops before
    // the end, "300" is out of range for uint8_t, and "" or "-1" is refused.
    if (!a.empty() && a.front() != '-' && ec == std::errc() && p == a.data() + a.size() && n >= 1 && n <= 3) return n;
    TRY(say(out, "Select option 1, 2 or 3\n"));
  }
}

// StopAfterRestart ends this run so that installation resumes after a restart.
enum class VsOutcome { Continue, StopAfterRestart };

// The Visual Studio installer, as this platform stands in for it: the
// request is logged, what the test's setting names after the exit code is
// left installed for the locator, and that exit code is the answer.
Result<int> run_vs_installer(const std::vector<std::string>& args, BuildToolsLocator& locator, const Process& process) {
  log::debug(BUILD_TOOLS_TARGET, "Visual Studio installer stand-in: {} {}", VS_BOOTSTRAPPER, fmt::join(args, " "));
  auto setting = process.var_os("MORVEL_TEST_ONLY_VS_INSTALLER");
  std::vector<std::string> words = split_words(setting.value_or(""));
  // front() always exists because split_words gives at least one word. With
  // MORVEL_TEST_ONLY_VS_INSTALLER=0,cl.exe, the code is 0 and cl.exe becomes installed.
  const std::string& code_text = words.front();
  std::int32_t code = 0;
  // A missing setting, or a first word that does not start with digits, is reported as a failure
  // to run the installer, with ENOENT as its cause.
  if (!setting || std::from_chars(code_text.data(), code_text.data() + code_text.size(), code).ec != std::errc())
    return std::unexpected(Error::from(IoError::from_errno(ENOENT)).context("error running Visual Studio installer"));
  // The exit code is dropped, so only the remaining words reach the locator.
  words.erase(words.begin());
  locator.add(std::move(words));
  return code;
}

Result<VsOutcome> install_visual_studio(const InstallOptions& options, BuildToolsLocator& locator,
                                        const Process& process) {
  log::info(BUILD_TOOLS_TARGET, "downloading Visual Studio installer");
  std::vector<std::string> args = {"--wait", "--focusedUi", "--addProductLang", "En-us",
                                   "--add",  "Microsoft.VisualStudio.Component.VC.Tools.x86.x64"};
  // The SDK component is requested only when no LIB directory holds kernel32.lib.
  if (!has_windows_sdk_libs(process)) {
    args.push_back("--add");
    args.push_back("Microsoft.VisualStudio.Component.Windows11SDK.26100");
  }
  log::info(BUILD_TOOLS_TARGET, "running the Visual Studio install");
  log::info(BUILD_TOOLS_TARGET, "morvel will continue once Visual Studio installation is complete\n");
  // The run adds its words to locator before the switch, so the re-check in the default branch
  // sees what it installed.
  const std::int32_t code = TRY(run_vs_installer(args, locator, process));
  const VsInstallError err{code};
  switch (code) {
    case 0: return VsOutcome::Continue;
    // 1641 ends this run, and the user is told to rerun morvel-init after a restart.
    case 1641:
      log::warn(BUILD_TOOLS_TARGET, "{}", err.message());
      log::info(BUILD_TOOLS_TARGET, "\nRun morvel-init after restart to continue install");
      return VsOutcome::StopAfterRestart;
    // 3010 only warns and goes on.
    case 3010:
      log::warn(BUILD_TOOLS_TARGET, "{}", err.message());
      return VsOutcome::Continue;
    // For any other code, such as 5, the run still continues when the re-check now yields no plan
    // and LIB holds kernel32.lib.
    default:
      // Checked again: the installer may have installed what is needed
      // even though it reports a failure.
      if (!do_msvc_check(options, locator, process) && has_windows_sdk_libs(process)) {
        log::warn(BUILD_TOOLS_TARGET, "Visual Studio is installed but a problem occurred during installation");
        log::warn(BUILD_TOOLS_TARGET, "{}", err.message());
        return VsOutcome::Continue;
      }
      // Otherwise the code, carried by VsInstallError, becomes the error with context added.
      return std::unexpected(Error::from(err).context("failed to install Visual Studio"));
  }
}

}  // namespace

// Host "x86_64-pc-windows-msvc" with no words listed gives Automatic. The same host with "vs-17"
// listed, or "aarch64-pc-windows-msvc", gives Manual. "x86_64-pc-windows-gnu", or a listed
// "cl.exe", gives no plan.
std::optional<VsInstallPlan> do_msvc_check(const InstallOptions& options, const BuildToolsLocator& locator,
                                           const Process& process) {
  // The variable's presence alone skips the check, whatever its value.
  if (process.var_os("MORVEL_INIT_SKIP_MSVC_CHECK")) return std::nullopt;
  const std::string host = host_text(options, process);
  if (host.find("msvc") == std::string::npos) return std::nullopt;
  if (locator.find_cl()) return std::nullopt;
  if (!locator.vs_installed() && (host.find("i686") != std::string::npos || host.find("x86_64") != std::string::npos))
    return VsInstallPlan::Automatic;
  return VsInstallPlan::Manual;
}

bool has_windows_sdk_libs(const Process& process) {
  // Without LIB there are no SDK libraries to find. Otherwise, the first listed directory holding
  // kernel32.lib settles it.
  auto lib = process.var_os("LIB");
  if (!lib) return false;
  for (const auto& dir : platform::split_path_list(*lib))
    if (utils::path_exists(dir / "kernel32.lib")) return true;
  return false;
}

Result<void> wait_for_enter_key(const Process& process) {
  TRY(say(process.stdout_terminal(), "\n"));
  TRY(say(process.stdout_terminal(), "Press the Enter key to continue.\n"));
  // The line read is discarded; only the wait matters.
  TRY(common::read_line(process));
  return {};
}

Result<Prerequisite> maybe_install_msvc(const ColorableTerminal& out, Prompt prompt, Quiet quiet,
                                        const InstallOptions& options, const Process& process) {
  // A fresh locator is built per call, so words added by an installer run last only for this call.
  BuildToolsLocator locator(process);
  auto plan = do_msvc_check(options, locator, process);
  if (!plan) return Prerequisite::Continue;
  // With -y no question is asked, and installation goes on without the tools after a warning.
  if (prompt == Prompt::Skip) {
    log::warn(BUILD_TOOLS_TARGET, "installing msvc toolchain without its prerequisites");
    return Prerequisite::Continue;
  }
  // Manual plans and quiet runs skip the menu: they get only the manual instructions and one
  // yes/no question.
  if (*plan == VsInstallPlan::Manual || quiet == Quiet::Yes) {
    markdown::md(out, "# Zarn Visual C++ prerequisites\n\nZarn requires the Microsoft C++ build tools for Visual "
                      "Studio 2017 or\nlater, but they don't seem to be installed.\n\n");
    manual_text(out);
    return continue_or_abort(process);
  }
  markdown::md(out, "# Zarn Visual C++ prerequisites\n\nZarn requires a linker and Windows API libraries but they "
                    "don't seem to be available.\n\nThese components can be acquired through a Visual Studio "
                    "installer.\n\n");
  // choose returns only 1 to 3, so default is option 3, which goes on without installing.
  switch (TRY(choose(out, process))) {
    case 1: {
      auto outcome = install_visual_studio(options, locator, process);
      if (outcome && *outcome == VsOutcome::Continue) return Prerequisite::Continue;
      // After StopAfterRestart, the user presses Enter before this run stops.
      if (outcome) {
        TRY(wait_for_enter_key(process));
        return Prerequisite::Stop;
      }
      // A failed install is reported, and the user may still choose to continue.
      common::report_error(outcome.error(), process);
      return continue_or_abort(process);
    }
    case 2:
      manual_text(out);
      return continue_or_abort(process);
    default: return Prerequisite::Continue;
  }
}

}  // namespace morvel::cli::installer
