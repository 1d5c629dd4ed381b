/*
 * One LevelParser per command level reads its tokens left to right, sorting each word into an
 * option, a positional value or a subcommand, and stores parsed values in its ArgMatches. A
 * subcommand word first runs finish(true) on this level, then hands the remaining tokens to a
 * child parser whose result is attached. Help and version requests are kept in m_stop and end the
 * loop after the word that asked. When the words run out, finish checks conflicts, groups and
 * required arguments, then fills in defaults.
 */
#include "cli/engine/parser.hpp"

#include <algorithm>
#include <span>

#include "cli/engine/suggest.hpp"

namespace morvel::cli::engine {

namespace {

using Tokens = std::span<const std::string>;
using Outcome = std::expected<void, ParseError>;

// A lone "-" does not count as an option, so it is read as a value.
bool looks_like_option(const std::string& tok) { return tok.size() > 1 && tok[0] == '-'; }

std::vector<std::string> visible_subcommand_names(const Command& cmd) {
  std::vector<std::string> out;
  for (const auto& s : cmd.get_subcommands())
    if (!s.is_hidden()) out.push_back(s.get_name());
  return out;
}

class LevelParser {
 public:
  // m_pos keeps the positionals in the order cmd.positionals() gives them; m_slot indexes it and
  // m_in_slot counts the values stored in the current slot.
  LevelParser(Command& cmd, Tokens tokens) : m_cmd(cmd), m_tokens(tokens), m_pos(cmd.positionals()) {}

  std::expected<ArgMatches, ParseError> run() {
    while (m_next < m_tokens.size()) {
      const std::string& tok = m_tokens[m_next++];
      ++m_consumed;
      Outcome r;
      // After "--" or a trailing var arg, every word is positional, even "--" itself or a
      // subcommand name.
      if (m_trailing || m_escaped) {
        r = positional(tok);
      } else if (tok == "--") {
        m_escaped = true;
        continue;
      } else if (tok.starts_with("--") && !current_positional_takes_hyphens()) {
        r = long_option(tok);
      } else if (looks_like_option(tok) && !current_positional_takes_hyphens()) {
        r = short_options(tok);
      } else if (Command* sub = m_cmd.open_subcommand(tok)) {
        if (sub->is_help_command()) return std::unexpected(help_subcommand());
        return descend(*sub);
      } else {
        r = positional(tok);
      }
      if (!r) return std::unexpected(std::move(r).error());
      // request() sets m_stop for help or version, so the parse ends right after the word that
      // asked.
      if (m_stop) return std::unexpected(std::move(*m_stop));
    }
    // No subcommand follows here, so finish(false) also reports a missing required subcommand or
    // an empty line that should show help.
    TRY_TYPED(finish(false));
    return std::move(m_matches);
  }

 private:
  ParseError fail(ParseError e) const { return std::move(e).with_cmd(m_cmd); }

  // A positional that has started taking values and allows hyphens takes
  // the next word whatever it looks like.
  bool current_positional_takes_hyphens() const {
    // m_in_slot > 0 means the positional already holds a value, so an option-like first word is
    // still read as an option.
    return m_slot < m_pos.size() && m_in_slot > 0 && m_pos[m_slot]->allows_hyphen_values();
  }
  // A word that looks like an option but names none goes to the next
  // positional when that one allows hyphens.
  bool next_positional_takes_hyphens() const {
    return m_slot < m_pos.size() && m_pos[m_slot]->allows_hyphen_values();
  }

  // Parses and stores the values of one occurrence of `arg`.
  Outcome store(const Arg& arg, const std::vector<std::string>& raw, bool new_occurrence) {
    // m_given records ids in the order they were first given, and finish runs its conflict and
    // group checks in that order.
    bool seen = std::find(m_given.begin(), m_given.end(), arg.get_id()) != m_given.end();
    // A repeated occurrence is an error unless the action is Append; a positional's later values
    // pass new_occurrence false and are allowed.
    if (new_occurrence && seen && arg.get_action() != ArgAction::Append)
      return std::unexpected(fail(ParseError::used_multiple_times(arg.display())));
    if (!seen) m_given.push_back(arg.get_id());
    MatchedArg& entry = m_matches.entry(arg.get_id());
    entry.source = ValueSource::CommandLine;
    if (new_occurrence || entry.occurrences.empty()) entry.occurrences.emplace_back();
    if (arg.get_action() == ArgAction::SetTrue) {
      entry.occurrences.back().push_back(AnyValue::of(true));
      return {};
    }
    for (const auto& value : raw) {
      std::vector<std::string> pieces;
      // With delimiter ',' the value "a,,b" gives "a", "" and "b": k runs up to value.size() so
      // the last piece is kept.
      if (auto d = arg.get_value_delimiter()) {
        std::size_t start = 0;
        for (std::size_t k = 0; k <= value.size(); ++k)
          if (k == value.size() || value[k] == *d) {
            pieces.push_back(value.substr(start, k - start));
            start = k + 1;
          }
      } else {
        pieces.push_back(value);
      }
      for (auto& piece : pieces) {
        // Each piece is parsed as it is read, and its text is kept in raw in the same order as the
        // flattened occurrences.
        auto parsed = arg.get_value_parser().parse(m_cmd, &arg, piece);
        if (!parsed) return std::unexpected(fail(std::move(parsed).error()));
        entry.occurrences.back().push_back(std::move(*parsed));
        entry.raw.push_back(piece);
      }
    }
    return {};
  }

  // Handles the help and version actions; true when the parse must stop.
  bool request(const Arg& arg, bool long_form) {
    if (arg.get_action() == ArgAction::Help) {
      // --help renders the long help and -h the short help.
      m_stop = ParseError::display_help(long_form ? m_cmd.render_long_help() : m_cmd.render_help(), false);
      return true;
    }
    if (arg.get_action() == ArgAction::Version) {
      m_stop = ParseError::display_version(m_cmd.render_version());
      return true;
    }
    return false;
  }

  // Values of an option that did not get one with "=": following words, as
  // many as it takes, while they do not look like options.
  std::expected<std::vector<std::string>, ParseError> following_values(const Arg& arg) {
    std::vector<std::string> values;
    NumArgs n = arg.get_num_args();
    // Words are taken until max is reached, until an option-like word appears (unless hyphens are
    // allowed), or, once min is met, until a subcommand name appears; with min 1 and max 2, "x
    // sub" takes "x" and stops at "sub".
    while (values.size() < n.max && m_next < m_tokens.size()) {
      const std::string& tok = m_tokens[m_next];
      if (looks_like_option(tok) && !arg.allows_hyphen_values()) break;
      if (values.size() >= n.min && m_cmd.find_subcommand(tok)) break;
      values.push_back(tok);
      ++m_next;
      ++m_consumed;
    }
    // At least one word is required even when min is 0, because the option was given without an
    // attached value; the error lists the visible possible values.
    if (values.size() < std::max<std::size_t>(n.min, 1)) {
      std::vector<std::string> valid;
      for (const auto& pv : arg.get_possible_values())
        if (!pv.hidden) valid.push_back(pv.name);
      return std::unexpected(fail(ParseError::empty_value(arg.display(), std::move(valid))));
    }
    return values;
  }

  Outcome long_option(const std::string& tok) {
    // The word splits at the first '=', so "--k=a=b" gives the name "k" and the value "a=b".
    std::string body = tok.substr(2);
    std::optional<std::string> attached;
    if (auto eq = body.find('='); eq != std::string::npos) {
      attached = body.substr(eq + 1);
      body.resize(eq);
    }
    const Arg* arg = m_cmd.find_long(body);
    // An unknown long option becomes a positional value when the next positional allows hyphens;
    // otherwise the error suggests the closest visible long name.
    if (!arg && next_positional_takes_hyphens()) return positional(tok);
    if (!arg) {
      std::vector<std::string> longs;
      for (const auto& a : m_cmd.get_arguments())
        if (a.get_long() && !a.is_hidden()) longs.push_back(*a.get_long());
      auto suggestion = did_you_mean(body, longs);
      return std::unexpected(fail(ParseError::unknown_argument(
          tok, suggestion ? std::optional<std::string>("--" + *suggestion) : std::nullopt, false)));
    }
    if (!arg->takes_value()) {
      if (attached) return std::unexpected(fail(ParseError::too_many_values(*attached, arg->display())));
      if (request(*arg, true)) return {};
      return store(*arg, {}, true);
    }
    if (attached) return store(*arg, {*attached}, true);
    auto values = TRY_TYPED(following_values(*arg));
    return store(*arg, values, true);
  }

  Outcome short_options(const std::string& tok) {
    // "-abc" stores a, b and c in turn; the first letter that takes a value consumes the rest of
    // the word.
    for (std::size_t k = 1; k < tok.size(); ++k) {
      const Arg* arg = m_cmd.find_short(tok[k]);
      // Only an unknown first letter can turn the whole word into a positional; after a known
      // flag, an unknown letter is reported on its own, as "-x".
      if (!arg && k == 1 && next_positional_takes_hyphens()) return positional(tok);
      if (!arg) {
        std::string shown = std::string("-") + tok[k];
        bool escape_tip = !m_pos.empty() && k == 1;
        return std::unexpected(fail(ParseError::unknown_argument(k == 1 ? tok : shown, std::nullopt, escape_tip)));
      }
      if (!arg->takes_value()) {
        if (request(*arg, false)) return {};
        if (auto r = store(*arg, {}, true); !r) return r;
        continue;
      }
      // "-nvalue" and "-n=value" both give "value"; "-n=" gives an empty value instead of taking
      // the next word.
      std::string rest = tok.substr(k + 1);
      if (rest.starts_with("=")) rest.erase(0, 1);
      if (!rest.empty() || tok.substr(k + 1).starts_with("=")) return store(*arg, {rest}, true);
      auto values = TRY_TYPED(following_values(*arg));
      return store(*arg, values, true);
    }
    return {};
  }

  Outcome positional(const std::string& tok) {
    // When every positional is filled, a command with subcommands reports an invalid subcommand
    // with a suggestion, unless the word came after "--".
    if (m_slot >= m_pos.size()) {
      if (m_cmd.has_subcommands() && !m_escaped)
        return std::unexpected(
            fail(ParseError::invalid_subcommand(tok, did_you_mean(tok, visible_subcommand_names(m_cmd)))));
      return std::unexpected(fail(ParseError::unknown_argument(tok, std::nullopt, false)));
    }
    const Arg& arg = *m_pos[m_slot];
    // A slot's first value opens an occurrence and later values join it until max; with max 2, the
    // words "a b c" put a and b in slot 0 and c in slot 1.
    if (auto r = store(arg, {tok}, m_in_slot == 0); !r) return r;
    ++m_in_slot;
    if (arg.is_trailing_var_arg()) m_trailing = true;
    if (m_in_slot >= arg.get_num_args().max) {
      ++m_slot;
      m_in_slot = 0;
    }
    return {};
  }

  // "help a b" renders the long help of a's subcommand b; an unknown name is reported against the
  // command in which it was looked up.
  ParseError help_subcommand() {
    Command* target = &m_cmd;
    while (m_next < m_tokens.size()) {
      const std::string& name = m_tokens[m_next++];
      Command* sub = target->open_subcommand(name);
      if (!sub)
        return ParseError::invalid_subcommand(name, did_you_mean(name, visible_subcommand_names(*target)))
            .with_cmd(*target);
      target = sub;
    }
    return ParseError::display_help(target->render_long_help(), false);
  }

  std::expected<ArgMatches, ParseError> descend(Command& sub) {
    // This level is checked and given its defaults before the child runs, so its errors come
    // before any error of the subcommand.
    TRY_TYPED(finish(true));
    LevelParser child(sub, m_tokens.subspan(m_next));
    auto matches = TRY_TYPED(child.run());
    m_matches.set_subcommand(sub.get_name(), std::move(matches));
    return std::move(m_matches);
  }

  bool given(const std::string& id) const {
    return std::find(m_given.begin(), m_given.end(), id) != m_given.end();
  }

  std::string display_of(const std::string& id) const {
    const Arg* a = m_cmd.find_arg(id);
    return a ? a->display() : id;
  }

  // Checks of a finished level, then the defaults. `descending`: a
  // subcommand follows, so the level is not empty and needs no subcommand.
  Outcome finish(bool descending) {
    // m_consumed counts only this level's words, so help is shown when nothing followed the
    // command.
    if (!descending && m_consumed == 0 && m_cmd.is_arg_required_else_help())
      return std::unexpected(ParseError::display_help(m_cmd.render_help(), true));
    // Conflicts, in the order the arguments were given.
    for (const auto& id : m_given) {
      // Every id in m_given was stored from an Arg of this command, so this lookup finds it.
      const Arg* arg = m_cmd.find_arg(id);
      for (const auto& other : arg->get_conflicts()) {
        // A conflict may name a group, in which case any other given member of it conflicts.
        if (const ArgGroup* g = m_cmd.find_group(other)) {
          for (const auto& member : g->get_args())
            if (member != id && given(member))
              return std::unexpected(fail(ParseError::argument_conflict(arg->display(), display_of(member))));
        } else if (given(other)) {
          return std::unexpected(fail(ParseError::argument_conflict(arg->display(), display_of(other))));
        }
      }
    }
    for (const auto& g : m_cmd.get_groups()) {
      std::vector<std::string> present;
      for (const auto& id : m_given)
        if (std::find(g.get_args().begin(), g.get_args().end(), id) != g.get_args().end()) present.push_back(id);
      // Without multiple, the second member given, in order, is reported against the first.
      if (!g.is_multiple() && present.size() > 1)
        return std::unexpected(fail(ParseError::argument_conflict(display_of(present[1]), display_of(present[0]))));
      if (g.is_required() && present.empty()) {
        std::string all;
        // Members are joined into one item, like "<--a|--b>".
        for (const auto& id : g.get_args()) all += (all.empty() ? "" : "|") + display_of(id);
        return std::unexpected(fail(ParseError::missing_required({"<" + all + ">"})));
      }
    }
    std::vector<std::string> missing;
    for (const auto& a : m_cmd.get_arguments())
      if (a.is_required() && !given(a.get_id()) && a.get_default_values().empty()) missing.push_back(a.display());
    if (!missing.empty()) return std::unexpected(fail(ParseError::missing_required(std::move(missing))));
    if (!descending && m_cmd.is_subcommand_required())
      return std::unexpected(fail(ParseError::missing_subcommand(m_cmd.get_bin_name(), visible_subcommand_names(m_cmd))));
    // Defaults, and false for every flag that was not given.
    for (const auto& a : m_cmd.get_arguments()) {
      if (given(a.get_id())) continue;
      // A SetTrue flag that was not given is stored as false with the DefaultValue source.
      if (a.get_action() == ArgAction::SetTrue) {
        MatchedArg& e = m_matches.entry(a.get_id());
        e.source = ValueSource::DefaultValue;
        e.occurrences = {{AnyValue::of(false)}};
        continue;
      }
      if (a.get_default_values().empty()) continue;
      MatchedArg& e = m_matches.entry(a.get_id());
      e.source = ValueSource::DefaultValue;
      // Defaults form one occurrence and are parsed like given values, so a default that the value
      // parser rejects fails the parse.
      e.occurrences.emplace_back();
      for (const auto& raw : a.get_default_values()) {
        auto parsed = a.get_value_parser().parse(m_cmd, &a, raw);
        if (!parsed) return std::unexpected(fail(std::move(parsed).error()));
        e.occurrences.back().push_back(std::move(*parsed));
        e.raw.push_back(raw);
      }
    }
    return {};
  }

  Command& m_cmd;
  Tokens m_tokens;
  std::vector<const Arg*> m_pos;
  std::size_t m_next = 0;
  std::size_t m_consumed = 0;
  std::size_t m_slot = 0;
  std::size_t m_in_slot = 0;
  bool m_escaped = false;
  bool m_trailing = false;
  std::vector<std::string> m_given;
  std::optional<ParseError> m_stop;
  ArgMatches m_matches;
};

}  // namespace

std::expected<ArgMatches, ParseError> parse(Command cmd, const std::vector<std::string>& argv) {
  cmd.build();
  Tokens tokens(argv);
  // argv[0] is dropped when present; an empty argv parses as no words at all.
  if (!tokens.empty()) tokens = tokens.subspan(1);
  return LevelParser(cmd, tokens).run();
}

}  // namespace morvel::cli::engine
