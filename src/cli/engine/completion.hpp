#pragma once
// Shell completion scripts, generated from the command tree that parses the
// command line. Each script is static: it walks the words already typed
// through the tree's subcommand names (aliases included) and offers the
// subcommands, options and accepted values of the command reached. It never
// evaluates or runs anything the user typed: typed words are only compared
// with fixed names, and the words offered are the tree's own.

#include <string>
#include <string_view>
#include <vector>

#include "cli/engine/command.hpp"
#include "cli/engine/shell.hpp"

namespace morvel::cli::engine {

// The script for `shell` that completes `cmd` under the program name `name`.
// The whole tree is built first (deferred definitions included).
std::string generate_completion(Shell shell, Command cmd, std::string_view name);

namespace completion {

// What a script needs to know of one command of the tree.
struct Option {
  std::vector<std::string> flags;  // "--verbose", "-v"
  std::string help;
  bool takes_value = false;
  std::vector<std::string> values;  // accepted words, when fixed
  ValueHint hint = ValueHint::Unknown;
};

struct Positional {
  std::string value_name;
  std::string help;
  bool multiple = false;  // takes every later word
  std::vector<std::string> values;
  ValueHint hint = ValueHint::Unknown;
};

struct Subcommand {
  std::string name;
  std::vector<std::string> aliases;  // hidden ones too: typed words may use them
  std::string about;
  std::size_t node = 0;  // index of its Node
};

struct Node {
  std::vector<std::string> path;  // names from the root: {"morvel", "toolchain"}
  std::string about;
  std::vector<Subcommand> subcommands;  // visible ones, in help order
  std::vector<Option> options;          // visible ones
  std::vector<Positional> positionals;  // visible ones, in index order
  // "morvel__toolchain": the path joined, for identifiers in scripts.
  std::string id(std::string_view sep = "__") const;
};

// Every visible command of the tree, depth first, the root first.
std::vector<Node> nodes(Command& root, std::string_view name);

// Script generators, one per shell (completion_<shell>.cpp).
std::string bash(const std::vector<Node>& nodes, std::string_view name);
std::string elvish(const std::vector<Node>& nodes, std::string_view name);
std::string fish(const std::vector<Node>& nodes, std::string_view name);
std::string powershell(const std::vector<Node>& nodes, std::string_view name);
std::string zsh(const std::vector<Node>& nodes, std::string_view name);

// `text` inside single quotes for POSIX shells and fish ("'" becomes '\'').
std::string sh_quote(std::string_view text);
// The words separated by single spaces.
std::string joined(const std::vector<std::string>& words);
// The first line of a help text, for one-line descriptions.
std::string first_line(std::string_view text);

}  // namespace completion

}  // namespace morvel::cli::engine
