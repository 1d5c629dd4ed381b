/*
 * Asks questions on the terminal and reads each answer as one line of standard input. Prompts go
 * out through `say`; `read_line` turns end of input into an error. The yes/no and free-text
 * questions fall back to their defaults, while the confirmation falls back to no.
 */
#include "cli/prompts.hpp"

#include <fmt/format.h>

#include "process/process.hpp"

namespace morvel::cli::common {

namespace {

Result<void> say(const ColorableTerminal& out, std::string_view text) {
  auto guard = out.lock();
  TRY(guard.write(text));
  (void)guard.flush();  // a prompt that cannot be flushed may still be answered
  return {};
}

// Only these answers are compared, so lower-casing ASCII letters gives the
// same result as full Unicode lower-casing would.
std::string lowered(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

Result<std::string> read_line(const Process& process) {
  auto read = process.read_stdin_line();
  if (!read) return std::unexpected(Error::from(read.error()));
  std::string line = std::move(*read);
  // Only a read of zero bytes means end of input. A last line with no line feed is kept whole.
  // "yes\r\n" becomes "yes", but a trailing "\r" with no "\n" after it stays.
  if (line.empty())
    return std::unexpected(Error::msg("no lines found from stdin").context("unable to read from stdin for confirmation"));
  if (line.ends_with('\n')) {
    line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
  }
  return line;
}

Result<std::string> answer_on_line(std::string_view prompt, const Process& process, const ColorableTerminal& out) {
  TRY(say(out, prompt));
  auto answer = read_line(process);
  // The typed line feed ends the line; at end of input nothing did.
  if (!answer) (void)say(out, "\n");
  return answer;
}

Result<std::string> question_str(std::string_view question, std::string_view default_answer,
                                 const Process& process, const ColorableTerminal& out) {
  TRY(say(out, fmt::format("{} [{}]\n", question, default_answer)));
  // A failed read returns here, before the blank line below is written.
  TRY_ASSIGN(std::string answer, read_line(process));
  TRY(say(out, "\n"));
  // Pressing only Enter gives the default.
  if (answer.empty()) return std::string(default_answer);
  return answer;
}

Result<bool> question_bool(std::string_view question, bool default_answer, const Process& process,
                           const ColorableTerminal& out) {
  TRY(say(out, fmt::format("{} {}\n", question, default_answer ? "(Y/n)" : "(y/N)")));
  TRY_ASSIGN(std::string answer, read_line(process));
  TRY(say(out, "\n"));
  if (answer.empty()) return default_answer;
  std::string a = lowered(std::move(answer));
  if (a == "y" || a == "yes") return true;
  if (a == "n" || a == "no") return false;
  // Anything else, "maybe" for instance, gives the default without asking again.
  return default_answer;
}

Result<bool> confirm(const Process& process, const ColorableTerminal& out) {
  TRY_ASSIGN(std::string answer, answer_on_line("\nContinue? (y/N) ", process, out));
  std::string a = lowered(std::move(answer));
  // There is no default here: an empty line or any other word counts as no.
  bool yes = a == "y" || a == "yes";
  TRY(say(out, "\n"));
  return yes;
}

Result<std::string> question_str(std::string_view question, std::string_view default_answer,
                                 const Process& process) {
  return question_str(question, default_answer, process, process.stdout_terminal());
}

Result<bool> question_bool(std::string_view question, bool default_answer, const Process& process) {
  return question_bool(question, default_answer, process, process.stdout_terminal());
}

Result<bool> confirm(const Process& process) { return confirm(process, process.stdout_terminal()); }

}  // namespace morvel::cli::common
