/*
 * Entries are kept as id/value pairs in a vector, in insertion order, and found by a linear scan,
 * so ids() reports the order in which the parser first stored them. The parser adds data through
 * entry() and set_subcommand(); readers inspect it or take it out through erase and
 * remove_subcommand.
 */
#include "cli/engine/matches.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace morvel::cli::engine {

std::string MatchesError::message() const {
  return fmt::format("the value is stored as `{}` but was read as `{}`", actual, expected);
}

// Returns the first pair with this id; entry() adds a pair only when none exists, so each id
// appears at most once.
ArgMatches::Entry* ArgMatches::find(std::string_view id) {
  for (auto& e : m_args)
    if (e.first == id) return &e;
  return nullptr;
}

const ArgMatches::Entry* ArgMatches::find(std::string_view id) const {
  for (const auto& e : m_args)
    if (e.first == id) return &e;
  return nullptr;
}

void ArgMatches::erase(std::string_view id) {
  std::erase_if(m_args, [&](const Entry& e) { return e.first == id; });
}

std::optional<ValueSource> ArgMatches::value_source(std::string_view id) const {
  const auto* e = find(id);
  if (!e) return std::nullopt;
  return e->second.source;
}

std::vector<std::string> ArgMatches::raw_values(std::string_view id) const {
  const auto* e = find(id);
  return e ? e->second.raw : std::vector<std::string>{};
}

std::vector<std::string> ArgMatches::ids() const {
  std::vector<std::string> out;
  for (const auto& e : m_args) out.push_back(e.first);
  return out;
}

const std::string* ArgMatches::subcommand_name() const {
  return m_subcommand ? &m_subcommand->name : nullptr;
}

ArgMatches* ArgMatches::subcommand_matches() {
  return m_subcommand ? m_subcommand->matches.get() : nullptr;
}

const ArgMatches* ArgMatches::subcommand_matches() const {
  return m_subcommand ? m_subcommand->matches.get() : nullptr;
}

// The name and matches are moved out and the slot is reset, so a second call returns nullopt.
std::optional<std::pair<std::string, ArgMatches>> ArgMatches::remove_subcommand() {
  if (!m_subcommand) return std::nullopt;
  auto sub = std::move(*m_subcommand);
  m_subcommand.reset();
  return std::pair<std::string, ArgMatches>(std::move(sub.name), std::move(*sub.matches));
}

// Finds or creates the entry, so repeated calls for one id keep adding to the same record.
MatchedArg& ArgMatches::entry(const std::string& id) {
  if (auto* e = find(id)) return e->second;
  m_args.emplace_back(id, MatchedArg{});
  return m_args.back().second;
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  m_subcommand = SubcommandMatches{std::move(name), std::make_unique<ArgMatches>(std::move(matches))};
}

}  // namespace morvel::cli::engine
