#pragma once
// Errors of a parse. Each has a kind, which callers use to decide where it is
// printed and with which exit code, and the facts its message is made of. It
// is rendered only once completed against the command it belongs to: that
// adds the command's styles, its usage line (for the kinds that show one) and
// the hint that points to --help. Requests for help and version are errors
// of their own kinds whose text is the help page or the version line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/engine/style.hpp"
#include "errors/error.hpp"

namespace morvel::cli::engine {

class Command;

enum class ErrorKind {
  InvalidValue,
  UnknownArgument,
  InvalidSubcommand,
  NoEquals,
  ValueValidation,
  TooManyValues,
  TooFewValues,
  WrongNumberOfValues,
  ArgumentConflict,
  MissingRequiredArgument,
  MissingSubcommand,
  InvalidUtf8,
  DisplayHelp,
  DisplayHelpOnMissingArgumentOrSubcommand,
  DisplayVersion,
  Io,
  Format,
};

std::string_view to_string(ErrorKind kind);

class ParseError {
 public:
  // A message of the caller's own, for checks outside the parser (extraction).
  static ParseError raw(ErrorKind kind, std::string message);
  // A value outside the accepted words.
  static ParseError invalid_value(std::string arg, std::string value, std::vector<std::string> valid,
                                  std::optional<std::string> suggestion = std::nullopt);
  // An option that needs a value was given none.
  static ParseError empty_value(std::string arg, std::vector<std::string> valid = {});
  // A value its value parser refused; `cause` says why.
  static ParseError value_validation(std::string arg, std::string value, Error cause);
  static ParseError unknown_argument(std::string arg, std::optional<std::string> suggestion,
                                     bool suggest_escape);
  static ParseError invalid_subcommand(std::string name, std::optional<std::string> suggestion);
  static ParseError argument_conflict(std::string arg, std::string other);
  static ParseError used_multiple_times(std::string arg);
  static ParseError too_many_values(std::string value, std::string arg);
  static ParseError missing_required(std::vector<std::string> args);
  static ParseError missing_subcommand(std::string bin_name, std::vector<std::string> subcommands);
  static ParseError invalid_utf8();
  static ParseError display_help(std::string text, bool because_empty);
  static ParseError display_version(std::string text);

  ErrorKind kind() const { return m_kind; }
  // The message without label, usage or hint, and without styles.
  std::string message() const;
  // The argument, value, accepted values and suggestion the message names.
  const std::optional<std::string>& invalid_arg() const { return m_arg; }
  const std::optional<std::string>& invalid_value() const { return m_value; }
  const std::vector<std::string>& valid_values() const { return m_valid; }
  const std::optional<std::string>& suggestion() const { return m_suggestion; }
  // Why a value was refused (value validation only).
  const std::optional<Error>& source() const { return m_source; }

  // Completes the error against `cmd` (its styles, usage and help hint). An
  // error that is already complete stays as it was.
  ParseError with_cmd(const Command& cmd) &&;
  bool is_completed() const { return m_completed; }

  // The whole text as the user sees it, styled, ending with a line feed.
  std::string render() const;
  // Whether the kind is a request (help, version) rather than a failure.
  bool is_request() const;

 private:
  enum class Shape {
    Raw, InvalidValue, EmptyValue, ValueValidation, UnknownArgument, InvalidSubcommand, Conflict,
    MultipleTimes, TooMany, MissingRequired, MissingSubcommand, InvalidUtf8, Text,
  };
  ParseError(ErrorKind kind, Shape shape) : m_kind(kind), m_shape(shape) {}
  std::string body(const Styles& s) const;
  bool shows_usage() const;

  ErrorKind m_kind;
  Shape m_shape;
  std::string m_text;  // raw message, or the help/version text
  std::optional<std::string> m_arg;
  std::optional<std::string> m_value;
  std::optional<std::string> m_other;
  std::vector<std::string> m_valid;
  std::optional<std::string> m_suggestion;
  bool m_suggest_escape = false;
  std::optional<Error> m_source;

  bool m_completed = false;
  Styles m_styles;
  std::string m_usage;  // styled usage line, when the kind shows it
  bool m_help_hint = false;
};

}  // namespace morvel::cli::engine
