/*
 * Builds and renders the parse errors declared in the header. Each factory fixes a kind, which
 * callers see, and a private shape, which chooses the message layout in body; several shapes share
 * one kind, such as EmptyValue and InvalidValue both under InvalidValue. with_cmd copies the
 * command's styles, its usage line (only for shapes that show one) and the --help hint into the
 * error, and render puts these around the body. Help and version requests come out already
 * completed with shape Text, so their prepared page passes through render unchanged.
 */
#include "cli/engine/error.hpp"

#include "cli/engine/command.hpp"
#include "errors/text.hpp"

namespace morvel::cli::engine {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidValue: return "InvalidValue";
    case ErrorKind::UnknownArgument: return "UnknownArgument";
    case ErrorKind::InvalidSubcommand: return "InvalidSubcommand";
    case ErrorKind::NoEquals: return "NoEquals";
    case ErrorKind::ValueValidation: return "ValueValidation";
    case ErrorKind::TooManyValues: return "TooManyValues";
    case ErrorKind::TooFewValues: return "TooFewValues";
    case ErrorKind::WrongNumberOfValues: return "WrongNumberOfValues";
    case ErrorKind::ArgumentConflict: return "ArgumentConflict";
    case ErrorKind::MissingRequiredArgument: return "MissingRequiredArgument";
    case ErrorKind::MissingSubcommand: return "MissingSubcommand";
    case ErrorKind::InvalidUtf8: return "InvalidUtf8";
    case ErrorKind::DisplayHelp: return "DisplayHelp";
    case ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand:
      return "DisplayHelpOnMissingArgumentOrSubcommand";
    case ErrorKind::DisplayVersion: return "DisplayVersion";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Format: return "Format";
  }
  // Reached only for a value outside the listed enumerators, since every named kind returns above.
  return "Unknown";
}

// The Raw shape prints m_text as its whole body, and unlike Text it still gets the "error:" label,
// a usage line and the hint when rendered.
ParseError ParseError::raw(ErrorKind kind, std::string message) {
  ParseError e(kind, Shape::Raw);
  e.m_text = std::move(message);
  return e;
}

ParseError ParseError::invalid_value(std::string arg, std::string value,
                                     std::vector<std::string> valid,
                                     std::optional<std::string> suggestion) {
  ParseError e(ErrorKind::InvalidValue, Shape::InvalidValue);
  e.m_arg = std::move(arg);
  e.m_value = std::move(value);
  e.m_valid = std::move(valid);
  e.m_suggestion = std::move(suggestion);
  return e;
}

ParseError ParseError::empty_value(std::string arg, std::vector<std::string> valid) {
  // This has the same kind as invalid_value, so callers cannot tell them apart by kind; only the
  // shape differs, and it drops the value and the suggestion.
  ParseError e(ErrorKind::InvalidValue, Shape::EmptyValue);
  e.m_arg = std::move(arg);
  e.m_valid = std::move(valid);
  return e;
}

ParseError ParseError::value_validation(std::string arg, std::string value, Error cause) {
  ParseError e(ErrorKind::ValueValidation, Shape::ValueValidation);
  e.m_arg = std::move(arg);
  e.m_value = std::move(value);
  e.m_source = std::move(cause);
  return e;
}

ParseError ParseError::unknown_argument(std::string arg, std::optional<std::string> suggestion,
                                        bool suggest_escape) {
  ParseError e(ErrorKind::UnknownArgument, Shape::UnknownArgument);
  e.m_arg = std::move(arg);
  e.m_suggestion = std::move(suggestion);
  e.m_suggest_escape = suggest_escape;
  return e;
}

ParseError ParseError::invalid_subcommand(std::string name, std::optional<std::string> suggestion) {
  ParseError e(ErrorKind::InvalidSubcommand, Shape::InvalidSubcommand);
  e.m_arg = std::move(name);
  e.m_suggestion = std::move(suggestion);
  return e;
}

ParseError ParseError::argument_conflict(std::string arg, std::string other) {
  ParseError e(ErrorKind::ArgumentConflict, Shape::Conflict);
  e.m_arg = std::move(arg);
  e.m_other = std::move(other);
  return e;
}

ParseError ParseError::used_multiple_times(std::string arg) {
  // The kind is ArgumentConflict, as for argument_conflict, but the message names only the one
  // repeated argument.
  ParseError e(ErrorKind::ArgumentConflict, Shape::MultipleTimes);
  e.m_arg = std::move(arg);
  return e;
}

ParseError ParseError::too_many_values(std::string value, std::string arg) {
  ParseError e(ErrorKind::TooManyValues, Shape::TooMany);
  e.m_arg = std::move(arg);
  e.m_value = std::move(value);
  return e;
}

ParseError ParseError::missing_required(std::vector<std::string> args) {
  ParseError e(ErrorKind::MissingRequiredArgument, Shape::MissingRequired);
  e.m_valid = std::move(args);
  return e;
}

ParseError ParseError::missing_subcommand(std::string bin_name, std::vector<std::string> subcommands) {
  ParseError e(ErrorKind::MissingSubcommand, Shape::MissingSubcommand);
  e.m_arg = std::move(bin_name);
  e.m_valid = std::move(subcommands);
  return e;
}

// This carries no fields, so its body is a fixed sentence.
ParseError ParseError::invalid_utf8() { return ParseError(ErrorKind::InvalidUtf8, Shape::InvalidUtf8); }

ParseError ParseError::display_help(std::string text, bool because_empty) {
  // The flag only chooses between the two help kinds; both keep the same Text shape and layout.
  ParseError e(because_empty ? ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand
                             : ErrorKind::DisplayHelp,
               Shape::Text);
  e.m_text = std::move(text);
  // Marking the error completed here makes with_cmd leave it alone, so a help page never gains a
  // usage line or hint of its own.
  e.m_completed = true;
  return e;
}

ParseError ParseError::display_version(std::string text) {
  ParseError e(ErrorKind::DisplayVersion, Shape::Text);
  e.m_text = std::move(text);
  e.m_completed = true;
  return e;
}

bool ParseError::is_request() const {
  return m_kind == ErrorKind::DisplayHelp || m_kind == ErrorKind::DisplayVersion ||
         m_kind == ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand;
}

namespace {
// A name or value inside single quotes. One with control characters (a
// typed value may hold newlines or escape sequences) is shown in its
// debug-quoted form instead, so nothing typed reaches the terminal raw.
std::string quoted(const Style& style, std::string_view text) {
  // Text with control characters or invalid UTF-8 is shown in its debug-quoted form with no added
  // single quotes; any other text is painted and then wrapped in plain single quotes.
  if (text::has_control(text) || !text::is_valid_utf8(text)) return style.paint(text::debug_quote(text));
  return "'" + style.paint(text) + "'";
}

std::string value_list(const Styles& s, const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // For example, values {"fast", "very slow"} become fast, "very slow", each painted with the
    // valid style.
    if (i) out += ", ";
    // A value with a blank in it is quoted so the list stays readable.
    out += values[i].find(' ') == std::string::npos ? s.valid.paint(values[i])
                                                   : s.valid.paint("\"" + values[i] + "\"");
  }
  return out;
}

std::string tip(const Styles& s, std::string_view text) {
  // A tip is set off by a blank line and indented two spaces under the message.
  return "\n\n  " + s.valid.paint("tip:") + " " + std::string(text);
}

// The cause of a refused value as it follows the ": ": its outermost message.
// A parse error as the cause shows its own message alone, without label,
// usage or hint. The message may quote the value, so its control
// characters are escaped.
std::string cause_text(const Error& cause) { return text::escape_controls(cause.message()); }
}  // namespace

// The fields each shape dereferences are the ones its factory sets, e.g. InvalidValue needs
// m_value and m_arg; a shape built any other way would read an empty optional.
std::string ParseError::body(const Styles& s) const {
  std::string out;
  switch (m_shape) {
    case Shape::Raw:
    case Shape::Text:
      return m_text;
    case Shape::InvalidValue:
      out = "invalid value " + quoted(s.invalid, *m_value) + " for " + quoted(s.literal, *m_arg);
      if (!m_valid.empty())
        out += "\n  " + s.context.paint("[possible values: ") + value_list(s, m_valid) +
               s.context.paint("]");
      // The suggestion tip comes after the possible-values list, so both can appear together.
      if (m_suggestion)
        out += tip(s, "a similar value exists: " + quoted(s.valid, *m_suggestion));
      return out;
    case Shape::EmptyValue:
      out = "a value is required for " + quoted(s.literal, *m_arg) + " but none was supplied";
      if (!m_valid.empty())
        out += "\n  " + s.context.paint("[possible values: ") + value_list(s, m_valid) +
               s.context.paint("]");
      return out;
    case Shape::ValueValidation:
      return "invalid value " + quoted(s.invalid, *m_value) + " for " + quoted(s.literal, *m_arg) +
             ": " + cause_text(*m_source);
    case Shape::UnknownArgument:
      out = "unexpected argument " + quoted(s.invalid, *m_arg) + " found";
      // A near match is preferred; the "-- " escape tip is shown only when no suggestion exists
      // and the caller asked for it.
      if (m_suggestion)
        out += tip(s, "a similar argument exists: " + quoted(s.valid, *m_suggestion));
      else if (m_suggest_escape)
        out += tip(s, "to pass " + quoted(s.valid, *m_arg) + " as a value, use " +
                          quoted(s.valid, "-- " + *m_arg));
      return out;
    case Shape::InvalidSubcommand:
      out = "unrecognized subcommand " + quoted(s.invalid, *m_arg);
      if (m_suggestion)
        out += tip(s, "a similar subcommand exists: " + quoted(s.valid, *m_suggestion));
      return out;
    case Shape::Conflict:
      return "the argument " + quoted(s.invalid, *m_arg) + " cannot be used with " +
             quoted(s.invalid, *m_other);
    case Shape::MultipleTimes:
      return "the argument " + quoted(s.invalid, *m_arg) + " cannot be used multiple times";
    case Shape::TooMany:
      return "unexpected value " + quoted(s.invalid, *m_value) + " for " +
             quoted(s.literal, *m_arg) + " found; no more were expected";
    case Shape::MissingRequired:
      out = "the following required arguments were not provided:";
      // Here m_valid holds the missing argument names, one per indented line, not accepted values.
      for (const auto& a : m_valid) out += "\n  " + s.valid.paint(a);
      return out;
    case Shape::MissingSubcommand:
      out = quoted(s.invalid, *m_arg) + " requires a subcommand but one was not provided";
      if (!m_valid.empty())
        out += "\n  " + s.context.paint("[subcommands: ") + value_list(s, m_valid) +
               s.context.paint("]");
      return out;
    case Shape::InvalidUtf8:
      return "invalid UTF-8 was detected in one or more arguments";
  }
  return out;
}

// Plain styles are used, and any escapes left in the text are then stripped; the result is the
// same text that render shows after "error: ".
std::string ParseError::message() const { return strip_ansi(body(Styles::plain())); }

// The value-refusal shapes and Text return false, so they are rendered without a usage line.
bool ParseError::shows_usage() const {
  switch (m_shape) {
    case Shape::Raw:
    case Shape::UnknownArgument:
    case Shape::InvalidSubcommand:
    case Shape::Conflict:
    case Shape::MultipleTimes:
    case Shape::TooMany:
    case Shape::MissingRequired:
    case Shape::MissingSubcommand:
    case Shape::InvalidUtf8:
      return true;
    default:
      return false;
  }
}

// Being rvalue-qualified, this can only be called on a temporary or a moved-from error. A second
// call, or a call on a help or version error, returns it unchanged, so the first command it is
// completed against wins.
ParseError ParseError::with_cmd(const Command& cmd) && {
  if (m_completed) return std::move(*this);
  m_completed = true;
  m_styles = cmd.get_styles();
  if (shows_usage()) m_usage = cmd.render_usage();
  m_help_hint = cmd.has_help_flag();
  return std::move(*this);
}

// For example, an unknown "--fo" with suggestion "--foo", completed on a command with a help flag,
// renders as "error: unexpected argument '--fo' found", a tip line, the usage line and then the
// --help hint. Without with_cmd it keeps the default styles and has no usage or hint.
std::string ParseError::render() const {
  // Help and version text already ends as its producer built it, so it gets no label and no extra
  // line feed.
  if (m_shape == Shape::Text) return m_text;
  const Styles& s = m_styles;
  std::string out = s.error.paint("error:") + " " + body(s);
  if (!m_usage.empty()) out += "\n\n" + m_usage;
  if (m_help_hint) out += "\n\nFor more information, try " + quoted(s.literal, "--help") + ".";
  out += "\n";
  return out;
}

}  // namespace morvel::cli::engine
