#pragma once
// The result of a parse: for every argument id the values its value parser
// made (typed, grouped by occurrence) and where they came from, and at most
// one subcommand with a result of its own. Records take their values out of
// it by id; asking for a value as another type than the one stored is
// refused with a mismatch, and the entry stays where it was.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/engine/value.hpp"

namespace morvel::cli::engine {

enum class ValueSource { DefaultValue, CommandLine };

// Reading a value as another type than its parser made.
struct MatchesError {
  std::string id;
  std::string actual;    // the stored type
  std::string expected;  // the type asked for
  std::string message() const;
};

struct MatchedArg {
  ValueSource source = ValueSource::CommandLine;
  std::vector<std::vector<AnyValue>> occurrences;
  std::vector<std::string> raw;  // every value as given, in order
};

class ArgMatches;

struct SubcommandMatches {
  std::string name;
  std::unique_ptr<ArgMatches> matches;
};

class ArgMatches {
 public:
  ArgMatches() = default;
  ArgMatches(ArgMatches&&) noexcept = default;
  ArgMatches& operator=(ArgMatches&&) noexcept = default;

  // The first value of `id`, removed with the whole entry; nullopt when the
  // id holds no value.
  template <class T>
  std::expected<std::optional<T>, MatchesError> remove_one(std::string_view id) {
    auto* entry = find(id);
    if (!entry) return std::nullopt;
    if (auto err = check_type<T>(*entry, id)) return std::unexpected(std::move(*err));
    std::optional<T> out;
    for (auto& occ : entry->second.occurrences)
      if (!occ.empty()) {
        out = *occ.front().get<T>();
        break;
      }
    erase(id);
    return out;
  }

  // Every value of `id` in command-line order, removed; nullopt when absent.
  template <class T>
  std::expected<std::optional<std::vector<T>>, MatchesError> remove_many(std::string_view id) {
    auto* entry = find(id);
    if (!entry) return std::nullopt;
    if (auto err = check_type<T>(*entry, id)) return std::unexpected(std::move(*err));
    std::vector<T> out;
    for (auto& occ : entry->second.occurrences)
      for (auto& v : occ) out.push_back(*v.get<T>());
    erase(id);
    return std::optional<std::vector<T>>(std::move(out));
  }

  // The values of `id` grouped by occurrence, removed; nullopt when absent.
  template <class T>
  std::expected<std::optional<std::vector<std::vector<T>>>, MatchesError> remove_occurrences(
      std::string_view id) {
    auto* entry = find(id);
    if (!entry) return std::nullopt;
    if (auto err = check_type<T>(*entry, id)) return std::unexpected(std::move(*err));
    std::vector<std::vector<T>> out;
    for (auto& occ : entry->second.occurrences) {
      out.emplace_back();
      for (auto& v : occ) out.back().push_back(*v.get<T>());
    }
    erase(id);
    return std::optional<std::vector<std::vector<T>>>(std::move(out));
  }

  // Reading without removing, for checks and tests.
  template <class T>
  std::expected<std::optional<T>, MatchesError> get_one(std::string_view id) const {
    const auto* entry = find(id);
    if (!entry) return std::nullopt;
    if (auto err = check_type<T>(*entry, id)) return std::unexpected(std::move(*err));
    for (const auto& occ : entry->second.occurrences)
      if (!occ.empty()) return std::optional<T>(*occ.front().get<T>());
    return std::nullopt;
  }

  bool contains_id(std::string_view id) const { return find(id) != nullptr; }
  std::optional<ValueSource> value_source(std::string_view id) const;
  // The values of `id` as they were given (or as the default was written).
  std::vector<std::string> raw_values(std::string_view id) const;
  // The ids with an entry, in the order they were stored.
  std::vector<std::string> ids() const;

  const std::string* subcommand_name() const;
  ArgMatches* subcommand_matches();
  const ArgMatches* subcommand_matches() const;
  // Takes the subcommand out of this result.
  std::optional<std::pair<std::string, ArgMatches>> remove_subcommand();

  // Used by the parser.
  MatchedArg& entry(const std::string& id);
  void set_subcommand(std::string name, ArgMatches matches);

 private:
  using Entry = std::pair<std::string, MatchedArg>;
  Entry* find(std::string_view id);
  const Entry* find(std::string_view id) const;
  void erase(std::string_view id);

  template <class T>
  static std::optional<MatchesError> check_type(const Entry& e, std::string_view id) {
    for (const auto& occ : e.second.occurrences)
      for (const auto& v : occ)
        if (!v.get<T>()) return MatchesError{std::string(id), v.type_name(), engine::type_name<T>()};
    return std::nullopt;
  }

  std::vector<Entry> m_args;
  std::optional<SubcommandMatches> m_subcommand;
};

}  // namespace morvel::cli::engine
