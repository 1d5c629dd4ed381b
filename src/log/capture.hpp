#pragma once
// For tests: captures the log lines written while it lives, in place of the
// installed logger, and puts the previous logger back when it goes.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/console.hpp"
#include "log/format.hpp"

namespace morvel::log {

struct Installation;

class Capture {
 public:
  // Lines are kept without colour sequences.
  explicit Capture(std::string_view directives = "trace", Format format = Format::Message);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;
  // All lines, each with its line feed.
  std::string text() const;
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  ConsoleFilterHandle handle() const { return make_filter_handle(); }

 private:
  struct Store;
  std::shared_ptr<Store> m_store;
  std::unique_ptr<Installation> m_previous;
};

}  // namespace morvel::log
