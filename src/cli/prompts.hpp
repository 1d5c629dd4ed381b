#pragma once
// The small interactive routines: one answer line from standard input, a
// free-text question with a default, a yes/no question and the fixed
// "Continue?" confirmation. Prompts go to the standard-output terminal,
// which is locked only while a prompt is written, never while waiting for
// the answer.

#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "process/terminal.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::common {

// One line without its line feed (and a carriage return before it). End of
// input before any byte is "no lines found from stdin" under "unable to read
// from stdin for confirmation"; bytes that are not UTF-8 are an I/O error.
Result<std::string> read_line(const Process& process);
// Writes `prompt`, which leaves the cursor on its line, and reads the answer.
// When none comes (end of input), the line is ended first, so the report of
// the failure starts on a line of its own.
Result<std::string> answer_on_line(std::string_view prompt, const Process& process, const ColorableTerminal& out);
// "{question} [{default}]"; an empty answer gives the default.
Result<std::string> question_str(std::string_view question, std::string_view default_answer,
                                 const Process& process);
// "{question} (Y/n)" or "(y/N)"; y/yes and n/no in any case, else the default.
Result<bool> question_bool(std::string_view question, bool default_answer, const Process& process);
// "\nContinue? (y/N) "; only y or yes agree.
Result<bool> confirm(const Process& process);

// The same writing the prompts to `out`, for tests.
Result<std::string> question_str(std::string_view question, std::string_view default_answer,
                                 const Process& process, const ColorableTerminal& out);
Result<bool> question_bool(std::string_view question, bool default_answer, const Process& process,
                           const ColorableTerminal& out);
Result<bool> confirm(const Process& process, const ColorableTerminal& out);

}  // namespace morvel::cli::common
