#pragma once
// The two console line formats. Both always write colour sequences; the
// terminal writer removes them when colour is off.
//
// Message format (the normal look): "warn: message name=value" with the
// level word bold and coloured. Diagnostic format (MORVEL_LOG given): a UTC
// timestamp, the level in capitals padded to five, the names of the
// enclosing spans each followed by ':', the target and ':', the message and
// fields, then the fields of the enclosing spans.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.hpp"

namespace morvel::log {

enum class Format { Message, Diagnostic };

struct OpenSpan {
  std::uint64_t id = 0;
  std::string name;
  std::string target;
  Level level = Level::Trace;
  std::vector<std::pair<std::string, std::string>> fields;
};

std::string_view level_word(Level level);  // "warn"

void format_message(std::string& out, Level level, std::string_view message, const Fields& fields);

// `now` absent: the clock could not be read.
void format_diagnostic(std::string& out, Level level, std::string_view target, std::string_view message,
                       const Fields& fields, std::span<const OpenSpan* const> spans,
                       std::optional<std::chrono::system_clock::time_point> now);

// "2024-05-01T12:00:00.123456Z"
std::string format_utc_timestamp(std::chrono::system_clock::time_point t);

}  // namespace morvel::log
