// `doc`: what to open (a topic, or one of twenty page flags, at most one),
// how (print the path, or serve over HTTP) and from which toolchain.

#include "cli/arg_defs.hpp"
#include "cli/help_styles.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::Command;

namespace {

// The {0} and {0:#} placeholders open and close the header style that define_doc passes to
// format_styled.
constexpr std::string_view DOC_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Opens the documentation for the currently active toolchain with\n"
    "  the default browser.\n"
    "\n"
    "  By default, it opens the documentation index. Use the various\n"
    "  flags to open specific pieces of documentation.\n"
    "\n"
    "  If your browser is sandboxed (e.g. installed via Snap or Flatpak) it\n"
    "  may be unable to open `file://` URLs under `~/.morvel`. Pass `--serve`\n"
    "  to serve the documentation over a local HTTP server instead.";

// Every long option is the id with '-' for '_', except `--proc_macro`; the
// folder of `--error-codes` keeps its '_'.
constexpr DocPage::Flag FLAGS[] = {
    {"alloc", "alloc", "The Zarn core allocation and collections library", &DocPage::alloc, "alloc/index.html"},
    {"book", "book", "The Zarn Programming Language book", &DocPage::book, "book/index.html"},
    {"brollo", "brollo", "The Brollo Book", &DocPage::brollo, "brollo/index.html"},
    {"snarp", "snarp", "The Snarp Documentation", &DocPage::snarp, "snarp/index.html"},
    {"core", "core", "The Zarn Core Library", &DocPage::core, "core/index.html"},
    {"edition_guide", "edition-guide", "The Zarn Edition Guide", &DocPage::edition_guide, "edition-guide/index.html"},
    {"embedded_book", "embedded-book", "The Embedded Zarn Book", &DocPage::embedded_book, "embedded-book/index.html"},
    {"error_codes", "error-codes", "The Zarn Error Codes Index", &DocPage::error_codes, "error_codes/index.html"},
    {"skelder", "skelder", "The Dark Arts of Advanced and Unsafe Zarn Programming", &DocPage::skelder, "skelder/index.html"},
    {"proc_macro", "proc_macro", "A support library for macro authors when defining new macros",
     &DocPage::proc_macro, "proc_macro/index.html"},
    {"reference", "reference", "The Zarn Reference", &DocPage::reference, "reference/index.html"},
    {"releases", "releases", "Zarn Release Notes", &DocPage::releases, "releases.html"},
    {"zarn_by_example", "zarn-by-example",
     "A collection of runnable examples that illustrate various Zarn concepts and standard libraries",
     &DocPage::zarn_by_example, "zarn-by-example/index.html"},
    {"zezid", "zezid", "The compiler for the Zarn programming language", &DocPage::zezid, "zezid/index.html"},
    {"zezid_docs", "zarnc-docs", "The API documentation for the Zarn compiler and other toolchain components",
     &DocPage::zezid_docs, "zezid-docs/index.html"},
    {"revoved", "revoved", "Documentation generator for Zarn projects", &DocPage::revoved, "revoved/index.html"},
    {"std", "std", "Standard library API documentation", &DocPage::std, "std/index.html"},
    {"style_guide", "style-guide", "The Zarn Style Guide", &DocPage::style_guide, "style-guide/index.html"},
    {"test", "test", "Support code for zarnc's built in unit-test and micro-benchmarking framework", &DocPage::test, "test/index.html"},
    {"unstable_book", "unstable-book", "The Unstable Book", &DocPage::unstable_book, "unstable-book/index.html"},
};

}  // namespace

// Callers see the flags in FLAGS order, the same order used by every lookup below.
std::span<const DocPage::Flag> DocPage::flags() { return FLAGS; }

std::optional<std::string> DocPage::page_path() const {
  // The first set flag in FLAGS order wins. The "page" group allows at most one, and none set
  // gives nullopt.
  for (const Flag& f : FLAGS)
    if (this->*f.field) return std::string(f.page_path);
  return std::nullopt;
}

// Uses the same first-set-flag rule as page_path, so the long name and the path always refer to
// the same flag.
std::optional<std::string> DocPage::long_name() const {
  for (const Flag& f : FLAGS)
    if (this->*f.field) return std::string(f.long_name);
  return std::nullopt;
}

// The page name is the part before the first '/'. "core/index.html" gives "core", while
// "releases.html" gives nullopt even though a path exists.
std::optional<std::string> DocPage::page_name() const {
  auto path = page_path();
  if (!path) return std::nullopt;
  auto slash = path->find('/');
  if (slash == std::string::npos) return std::nullopt;
  return path->substr(0, slash);
}

Command DocPage::define_args(Command cmd) {
  // A group holding all the flags, optional and allowing several members, so that the flags can be
  // referred to as one set.
  engine::ArgGroup members = engine::ArgGroup("DocPage").multiple(true).required(false);
  for (const Flag& f : FLAGS) members = std::move(members).arg(std::string(f.id));
  cmd = std::move(cmd).group(std::move(members));
  // `page` takes the parser's default rule: at most one member, none needed.
  cmd = std::move(cmd).group(engine::ArgGroup("page"));
  // Each flag joins the "page" group, which is what limits a command line to a single page flag.
  for (const Flag& f : FLAGS) cmd = std::move(cmd).arg(defs::flag(f.id, f.long_name, f.help).group("page"));
  return cmd;
}

extract::Extracted<DocPage> DocPage::from_matches(engine::ArgMatches& m) {
  DocPage page;
  // Every flag is read in turn; an extraction error returns at once, leaving the page unfinished.
  for (const Flag& f : FLAGS) page.*f.field = TRY_TYPED(extract::flag(m, f.id));
  return page;
}

namespace subcommands {

Command define_doc(Command cmd) {
  // --serve conflicts with --path: a command prints the path or serves the documentation, never
  // both.
  cmd = defs::with_group(std::move(cmd), "Doc")
            .arg(defs::flag("path", "path", "Only print the path to the documentation"))
            .arg(defs::flag("serve", "serve",
                            "Serve the documentation over a local HTTP server instead of opening it directly as a "
                            "`file://` URL")
                     .conflicts_with("path"))
            .arg(Arg("toolchain")
                     .long_name("toolchain")
                     .value_name("TOOLCHAIN")
                     .value_parser(partial_toolchain_desc_parser())
                     .help(std::string(defs::OFFICIAL_TOOLCHAIN_HELP)))
            .arg(Arg("topic").index(1).value_name("TOPIC").value_hint(engine::ValueHint::Other).help(
                "Topic such as 'core', 'fn', 'usize', 'eprintln!', 'core::arch', 'alloc::format!', 'std::fs', "
                "'std::fs::read_dir', 'std::io::Bytes', 'std::iter::Sum', 'std::io::error::Result' etc..."));
  // The page flags are added after the common options, followed by the discussion text with its
  // header styled.
  return DocPage::define_args(std::move(cmd))
      .after_help(engine::format_styled(DOC_AFTER_HELP, {HEADER_STYLE}));
}

extract::Extracted<MorvelSubcmd> extract_doc(engine::ArgMatches& m) {
  MorvelSubcmd::Doc d;
  d.path = TRY_TYPED(extract::flag(m, "path"));
  d.serve = TRY_TYPED(extract::flag(m, "serve"));
  // An absent toolchain or topic is left empty and is not an error.
  d.toolchain = extract::optional<toolchain::PartialToolchainDesc>(m, "toolchain");
  d.topic = extract::optional<std::string>(m, "topic");
  // A failure while reading the page flags ends the extraction, so no partial Doc command is
  // returned.
  d.page = TRY_TYPED(DocPage::from_matches(m));
  return MorvelSubcmd{std::move(d)};
}

}  // namespace subcommands

}  // namespace morvel::cli
