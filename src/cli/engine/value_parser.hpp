#pragma once
// Value parsers turn the text of one argument value, as the system gave it,
// into a typed value, or refuse it with a parse error. A parser declares the
// type it produces, so the parse result can refuse to hand the value back as
// anything else, and the words it accepts, which help and completion scripts
// list.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "cli/engine/error.hpp"
#include "cli/engine/suggest.hpp"
#include "cli/engine/value.hpp"
#include "errors/text.hpp"

namespace morvel::cli::engine {

class Arg;
class Command;

// One accepted word of an enumerated argument.
struct PossibleValue {
  std::string name;
  std::string help;
  std::vector<std::string> aliases;
  bool hidden = false;
};

// The display of an argument inside an error, or "..." when there is none.
std::string arg_display_or_dots(const Arg* arg);

class ValueParser {
 public:
  using ParseFn =
      std::function<std::expected<AnyValue, ParseError>(const Command&, const Arg*, const std::string&)>;

  // Text as typed; the value must be valid UTF-8.
  static ValueParser string();
  // A file-system path: any non-empty value.
  static ValueParser path();
  // "true" or "false".
  static ValueParser boolean();

  // A parser of the caller's own producing T.
  template <class T, class F>
  static ValueParser typed(F f) {
    ValueParser p;
    p.m_type = typeid(T);
    p.m_type_name = &engine::type_name<T>;
    p.m_parse = [f = std::move(f)](const Command& cmd, const Arg* arg,
                                   const std::string& raw) -> std::expected<AnyValue, ParseError> {
      std::expected<T, ParseError> r = f(cmd, arg, raw);
      if (!r) return std::unexpected(std::move(r).error());
      return AnyValue::of<T>(std::move(*r));
    };
    return p;
  }

  // One of a fixed list of words, matched exactly and in order. A value that
  // is not valid UTF-8 is read with its unreadable parts replaced, and then
  // refused like any other unknown word.
  template <class E>
  static ValueParser enumerated(std::vector<std::pair<std::string, E>> table) {
    std::vector<PossibleValue> possible;
    for (const auto& [name, value] : table) possible.push_back(PossibleValue{name, {}, {}, false});
    ValueParser p = typed<E>([table, possible](const Command&, const Arg* arg,
                                               const std::string& raw) -> std::expected<E, ParseError> {
      std::string text = text::lossy_utf8(raw);
      for (const auto& [name, value] : table)
        if (name == text) return value;
      std::vector<std::string> names;
      for (const auto& pv : possible)
        if (!pv.hidden) names.push_back(pv.name);
      auto suggestion = did_you_mean(text, names);
      return std::unexpected(
          ParseError::invalid_value(arg_display_or_dots(arg), text, std::move(names), suggestion));
    });
    p.m_possible = std::move(possible);
    return p;
  }

  std::expected<AnyValue, ParseError> parse(const Command& cmd, const Arg* arg,
                                            const std::string& raw) const {
    return m_parse(cmd, arg, raw);
  }
  std::type_index type() const { return m_type; }
  std::string type_name() const { return m_type_name(); }
  const std::vector<PossibleValue>& possible_values() const { return m_possible; }

 private:
  ValueParser() = default;
  ParseFn m_parse;
  std::type_index m_type = typeid(void);
  std::string (*m_type_name)() = &engine::type_name<void>;
  std::vector<PossibleValue> m_possible;
};

}  // namespace morvel::cli::engine
