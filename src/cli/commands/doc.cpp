// `doc`: a toolchain's HTML documentation (installed by the "zarn-docs"
// component) opened in the browser, printed as a path, or served over
// loopback HTTP.

#include <algorithm>
#include <cctype>

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "cli/docs/browser.hpp"
#include "cli/docs/server.hpp"
#include "cli/docs/topics.hpp"
#include "cli/engine/completion.hpp"
#include "errors/text.hpp"
#include "install/distributable.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "platform/http_server.hpp"

namespace morvel::cli::commands {

namespace {

constexpr std::string_view DOC_TARGET = "morvel::cli::morvel_mode";

// An official toolchain that offers the documentation but lacks it is
// refused with a hint; a custom toolchain is not checked.
Result<void> check_docs_installed(const local::Toolchain& tc) {
  auto dist_tc = install::DistToolchain::try_from_toolchain(tc);
  if (!dist_tc) return {};
  auto rows = TRY(dist_tc->components());
  for (const auto& row : rows) {
    if (row.component.pkg != "zarn-docs" || row.installed) continue;
    const std::string desc = dist_tc->desc().to_string();
    log::info(DOC_TARGET,
              "`zarn-docs` not installed in toolchain `{}`\n"
              "help: run `morvel component add --toolchain {} zarn-docs` to install it",
              desc, desc);
    return std::unexpected(Error::msg("unable to view documentation which is not installed"));
  }
  return {};
}

Result<docs::Document> resolve(const local::Toolchain& tc, const DocRequest& request) {
  if (!request.topic) return docs::Document{request.page_path ? *request.page_path : "index.html", std::nullopt};
  const auto root = docs::toolchain_doc_dir(tc.path());
  if (request.page_name) return docs::find_topic_file(root, *request.page_path, *request.page_name, *request.topic);
  return docs::Document{TRY(docs::resolve_topic(root, *request.topic)), std::nullopt};
}

// The command that prints the path of the page `request` names, from the
// same toolchain: what a user without a browser runs instead.
std::string path_command(const DocRequest& request) {
  std::string out = "morvel doc --path";
  if (request.toolchain) out += " --toolchain " + request.toolchain->to_string();
  if (request.page_flag) out += " --" + *request.page_flag;
  if (request.topic) {
    const bool plain = !request.topic->empty() && std::all_of(request.topic->begin(), request.topic->end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_:.-").find(c) != std::string_view::npos;
    });
    out += " " + (plain ? *request.topic : engine::completion::sh_quote(*request.topic));
  }
  return out;
}

}  // namespace

Result<int> doc(config::Cfg& cfg, const ColorableTerminal& out, const DocRequest& request) {
  // Before an install on demand starts its threads: the allocator fixes its
  // bound on arenas once they have made more than a few, and a server with
  // an arena per connection runs out of address space under a limit.
  if (request.serve) platform::share_allocator_arenas();
  auto [tc, source] = TRY(local::local_toolchain_or_active(cfg, request.toolchain, local::ActiveSource::command_line()));
  TRY(check_docs_installed(tc));
  const auto document = TRY(resolve(tc, request));

  if (request.path) {
    auto guard = out.lock();
    TRY(put(guard, text::display(docs::document_file(tc.path(), document)) + "\n"));
    return 0;
  }
  if (request.serve)
    return docs::serve_docs(cfg.process(), docs::toolchain_doc_dir(tc.path()), document, path_command(request));

  const auto& name = request.topic ? request.topic : request.page_name;
  if (name) log::info(DOC_TARGET, "opening docs named `{}` in your browser", *name);
  else log::info(DOC_TARGET, "opening docs in your browser");
  const auto file = docs::document_file(tc.path(), document);
  const auto url = TRY(docs::file_url(file, document.fragment, text::display(document.path)));
  TRY(docs::open_browser(cfg.process(), url, path_command(request)));
  return 0;
}

}  // namespace morvel::cli::commands
