#pragma once
// A command group's subcommands as one table. A row gives a subcommand's
// name, about text, hidden aliases and hidden flag, the function that adds
// the rest of its definition (arguments, texts, settings; run only when a
// command line uses the subcommand, so start-up pays for the commands it
// names), and the function that fills the group's record from the
// subcommand's own parse result. Row i makes variant i of the record, so the
// same table also names a record ("toolchain install") for messages.
//
// The tree, the extraction and the names all come from the table: adding a
// subcommand is one row and one variant.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "cli/engine/command.hpp"
#include "cli/engine/matches.hpp"
#include "cli/extract.hpp"

namespace morvel::cli {

template <class Record>
struct CommandRow {
  std::string_view name;
  std::string_view about;
  std::span<const std::string_view> aliases;  // all hidden
  bool hidden = false;
  // Everything else of the definition; nullptr when there is nothing else.
  engine::Command (*define)(engine::Command) = nullptr;
  // Fills the record from the subcommand's own parse result.
  extract::Extracted<Record> (*extract)(engine::ArgMatches&) = nullptr;
};

template <class Record>
using CommandTable = std::span<const CommandRow<Record>>;

// Appends one subcommand per row, in row order.
template <class Record>
engine::Command add_subcommands(engine::Command cmd, CommandTable<Record> rows) {
  for (const auto& row : rows) {
    engine::Command sub = engine::Command(std::string(row.name)).about(std::string(row.about)).hide(row.hidden);
    for (std::string_view alias : row.aliases) sub = std::move(sub).alias(std::string(alias));
    if (row.define) sub = std::move(sub).define(row.define);
    cmd = std::move(cmd).subcommand(std::move(sub));
  }
  return cmd;
}

template <class Record>
const CommandRow<Record>* find_row(CommandTable<Record> rows, std::string_view name) {
  for (const auto& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

// Takes the chosen subcommand out of `m` and fills the record by its row.
// The parser reports a subcommand under its name, never an alias; a row
// matches only when the subcommand's result holds nothing under the empty
// id, which no definition ever stores.
template <class Record>
extract::Extracted<Record> dispatch(CommandTable<Record> rows, engine::ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return std::unexpected(extract::missing_subcommand());
  auto& [name, sub_matches] = *sub;
  const CommandRow<Record>* row = find_row(rows, name);
  if (!row || sub_matches.contains_id("")) return std::unexpected(extract::invalid_subcommand(name));
  return row->extract(sub_matches);
}

// The name of the row that makes variant `index`.
template <class Record>
std::string_view row_name(CommandTable<Record> rows, std::size_t index) {
  return index < rows.size() ? rows[index].name : std::string_view();
}

}  // namespace morvel::cli
