#pragma once
// What one install did to a toolchain.

#include <string>

namespace morvel::local {

struct UpdateSummaryStatus {
  enum class Kind { Installed, Updated, Unchanged };
  Kind kind = Kind::Unchanged;
  std::string previous_version;  // the compiler's version text before an update

  static UpdateSummaryStatus installed() { return {Kind::Installed, {}}; }
  static UpdateSummaryStatus updated(std::string previous) { return {Kind::Updated, std::move(previous)}; }
  static UpdateSummaryStatus unchanged() { return {Kind::Unchanged, {}}; }
  bool operator==(const UpdateSummaryStatus&) const = default;
};

}  // namespace morvel::local
