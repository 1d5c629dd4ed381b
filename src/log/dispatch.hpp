#pragma once
// The process-wide logger behind log.hpp: one filter, one line format and
// one sink, installed once (tests swap them for a capture). Events are
// formatted into a per-thread buffer and handed to the sink as one line.

#include <memory>
#include <string_view>

#include "log/filter.hpp"
#include "log/format.hpp"

namespace morvel::log {

// Where finished lines go; must be safe to call from any thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write_line(std::string_view line) = 0;
};

struct Installation {
  Filter filter;
  Format format = Format::Message;
  std::shared_ptr<Sink> sink;
};

// Replaces the whole logger; returns what was installed before (nothing
// installed: a filter that lets nothing through and no sink).
Installation swap_installation(Installation next);
// Replaces the filter only; cached decisions are recomputed on every thread.
void replace_filter(Filter filter);

}  // namespace morvel::log
