/*
 * Formats byte counts and durations for progress lines with fmt, each by repeated division into
 * coarser units.
 */
#include "progress/human.hpp"

#include <array>

#include <fmt/format.h>

namespace morvel::progress {

std::string human_bytes(std::uint64_t n) {
  static constexpr std::array<const char*, 6> UNITS = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (n < 1024) return fmt::format("{} B", n);
  double v = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  // Division stops at EiB. For example, 1536 gives 1.5, shown as "1.50 KiB".
  while (v >= 1024.0 && unit + 1 < UNITS.size()) {
    v /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", v, UNITS[unit]);
}

std::string human_duration(std::chrono::nanoseconds d) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A negative duration shows as "0s".
  if (secs < 0) secs = 0;
  if (secs < 60) return fmt::format("{}s", secs);
  if (secs < 3600) return fmt::format("{}m {:02}s", secs / 60, secs % 60);
  // Above an hour the seconds are dropped: 3725 s gives "1h 02m".
  return fmt::format("{}h {:02}m", secs / 3600, (secs % 3600) / 60);
}

}  // namespace morvel::progress
