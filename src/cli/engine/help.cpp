// Help pages, usage lines and the version line of a command.
//
// A help page is, in order: the before-help text, the about text, the usage
// line, the lists of subcommands, positional arguments and options, and the
// after-help text, separated by blank lines. The lists share one column for
// the help texts, which are wrapped to the terminal width; when that column
// would leave too little room, or the long help carries long texts, each
// help text goes on the lines below its name instead.

#include <algorithm>

#include "cli/engine/command.hpp"

namespace morvel::cli::engine {

namespace {

// The name and help are kept apart so that render can measure the widest name and line up all help
// texts in one column.
struct Entry {
  std::string name;  // styled
  std::string help;  // plain text with styled annotations
};

// Greedy word wrap of `text` into lines of at most `width` columns.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  // Each '\n' starts a new paragraph that is wrapped on its own. An empty paragraph still adds one
  // empty line, so the result always has at least one line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string line;
    std::size_t line_width = 0;
    std::size_t i = 0;
    bool first_word = true;
    // Using <= lets the last word, or an empty paragraph, go through the loop once; i becomes
    // para.size()+1 after it and the loop ends.
    while (i <= para.size()) {
      std::size_t sp = para.find(' ', i);
      if (sp == std::string::npos) sp = para.size();
      std::string word = para.substr(i, sp - i);
      std::size_t w = display_width(word);
      // The first word of a line is never moved, so a word wider than width stays whole on a line
      // of its own, longer than the limit.
      if (!first_word && line_width + 1 + w > width) {
        lines.push_back(line);
        line = word;
        line_width = w;
      } else {
        if (!first_word) {
          line += ' ';
          ++line_width;
        }
        line += word;
        line_width += w;
      }
      first_word = false;
      i = sp + 1;
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// For example, the label "default" with {"a", "b"} gives "[default: a, b]", with the brackets and
// separators in the context style.
std::string annotation(const Styles& s, std::string_view label, const std::vector<std::string>& values) {
  std::string out = s.context.paint(std::string("[") + std::string(label) + ": ");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += s.context.paint(", ");
    out += s.value_in_context().paint(values[i]);
  }
  return out + s.context.paint("]");
}

std::string append_note(std::string help, const std::string& note) {
  if (help.empty()) return note;
  return help + " " + note;
}

Entry arg_entry(const Arg& a, const Styles& s, bool long_help) {
  Entry e;
  if (a.is_positional()) {
    e.name = s.placeholder.paint(a.display());
  } else {
    if (a.get_short()) e.name = s.literal.paint(std::string("-") + *a.get_short());
    if (a.get_long()) {
      // When there is no short flag, four spaces stand in for "-x, " so long flags line up, e.g.
      // "-o, --out" above "    --all".
      e.name += a.get_short() ? ", " : "    ";
      e.name += s.literal.paint("--" + *a.get_long());
    }
    if (a.takes_value()) e.name += " " + s.placeholder.paint(a.value_display());
  }
  e.help = long_help ? a.get_long_help() : a.get_help();
  // Defaults and possible values are noted only for arguments that take a value. Hidden possible
  // values are still accepted but are left out of the list.
  if (a.takes_value() && !a.get_default_values().empty())
    e.help = append_note(e.help, annotation(s, "default", a.get_default_values()));
  std::vector<std::string> possible;
  for (const auto& pv : a.get_possible_values())
    if (!pv.hidden) possible.push_back(pv.name);
  if (a.takes_value() && !possible.empty())
    e.help = append_note(e.help, annotation(s, "possible values", possible));
  return e;
}

Entry command_entry(const Command& c, const Styles& s) {
  Entry e{s.literal.paint(c.get_name()), c.get_about()};
  std::vector<std::string> visible;
  for (const auto& a : c.get_aliases())
    if (a.visible) visible.push_back(a.name);
  if (!visible.empty()) e.help = append_note(e.help, annotation(s, "aliases", visible));
  return e;
}

std::string usage_body(const Command& cmd) {
  const Styles& s = cmd.get_styles();
  std::string out = s.literal.paint(cmd.get_bin_name());
  bool optional_options = false;
  std::string required_options;
  for (const auto& a : cmd.get_arguments()) {
    if (a.is_positional() || a.is_hidden()) continue;
    // A required option is shown by its long name when it has one, otherwise by its short name.
    // Optional ones are folded into a single [OPTIONS] placed before them.
    if (a.is_required()) {
      std::string flag = a.get_long() ? "--" + *a.get_long() : std::string("-") + *a.get_short();
      required_options += " " + s.literal.paint(flag);
      if (a.takes_value()) required_options += " " + s.placeholder.paint(a.value_display());
    } else {
      optional_options = true;
    }
  }
  if (optional_options) out += " " + s.placeholder.paint("[OPTIONS]");
  out += required_options;
  for (const Arg* a : cmd.positionals())
    if (!a->is_hidden()) out += " " + s.placeholder.paint(a->display());
  bool visible_subs = std::any_of(cmd.get_subcommands().begin(), cmd.get_subcommands().end(),
                                  [](const Command& c) { return !c.is_hidden(); });
  // If every subcommand is hidden, no command placeholder is shown; otherwise brackets show
  // whether a subcommand is required.
  if (visible_subs) out += " " + s.placeholder.paint(cmd.is_subcommand_required() ? "<COMMAND>" : "[COMMAND]");
  return out;
}

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
  return text;
}

std::string render(const Command& cmd, bool long_help) {
  const Styles& s = cmd.get_styles();
  std::vector<std::string> parts;
  if (!cmd.get_before_help().empty()) parts.push_back(cmd.get_before_help());
  const std::string& about = long_help ? cmd.get_long_about() : cmd.get_about();
  if (!about.empty()) parts.push_back(about);
  parts.push_back(cmd.render_usage());

  std::vector<Entry> commands, arguments, options;
  bool has_long_texts = false;
  for (const auto& c : cmd.get_subcommands())
    if (!c.is_hidden()) commands.push_back(command_entry(c, s));
  for (const Arg* a : cmd.positionals())
    if (!a->is_hidden()) arguments.push_back(arg_entry(*a, s, long_help));
  for (const auto& a : cmd.get_arguments()) {
    if (a.is_hidden()) continue;
    // Positional arguments count here too, so one long help text anywhere switches every list to
    // the below-the-name layout.
    has_long_texts = has_long_texts || (long_help && a.has_long_help());
    if (!a.is_positional()) options.push_back(arg_entry(a, s, long_help));
  }

  std::size_t name_width = 0;
  for (const auto* list : {&commands, &arguments, &options})
    for (const auto& e : *list) name_width = std::max(name_width, display_width(e.name));
  std::size_t width = cmd.get_term_width();
  // The help column is 2 columns of indent, plus the widest name, plus a 2-column gap; e.g. names
  // 20 wide give column 24, and a width of 40 leaves 16 < 20 columns, so texts go on the lines
  // below their names.
  std::size_t help_col = 2 + name_width + 2;
  bool next_line = has_long_texts || help_col + 20 > width;

  auto section = [&](std::string_view heading, const std::vector<Entry>& entries) {
    if (entries.empty()) return;
    std::string out = s.header.paint(heading);
    for (const auto& e : entries) {
      out += "\n  " + e.name;
      if (e.help.empty()) continue;
      if (next_line) {
        // In the below-name layout, help is indented 10 columns and wrapped 10 narrower, and a
        // blank line separates entries, except after the last one.
        for (const auto& line : wrap(e.help, width > 10 ? width - 10 : width))
          out += "\n          " + line;
        if (&e != &entries.back()) out += "\n";
      } else {
        // This branch runs only when width is at least help_col + 20, so the subtraction cannot
        // wrap around and wrap returns at least one line for lines[0].
        auto lines = wrap(e.help, width - help_col);
        // The padding brings each name up to the widest name plus the 2-column gap, so the first
        // help line starts at help_col.
        out += std::string(name_width - display_width(e.name) + 2, ' ') + lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) out += "\n" + std::string(help_col, ' ') + lines[i];
      }
    }
    parts.push_back(out);
  };
  section("Commands:", commands);
  section("Arguments:", arguments);
  section("Options:", options);
  if (!cmd.get_after_help().empty()) parts.push_back(cmd.get_after_help());

  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "\n\n";
    out += parts[i];
  }
  // Trailing blanks from the last part are trimmed, so the page ends with exactly one line feed.
  return trim_end(std::move(out)) + "\n";
}

}  // namespace

std::string Command::render_usage() const {
  return get_styles().usage.paint("Usage:") + " " + usage_body(*this);
}

std::string Command::render_help() const { return render(*this, false); }

std::string Command::render_long_help() const { return render(*this, true); }

std::string Command::render_version() const {
  // When no version is set, only the command name is printed.
  return m_version ? m_name + " " + *m_version + "\n" : m_name + "\n";
}

}  // namespace morvel::cli::engine
