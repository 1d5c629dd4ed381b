#pragma once
// Human-readable texts for progress lines: byte counts in binary units and
// short durations. Fixed-width-friendly: bytes keep two decimals above 1 KiB.

#include <chrono>
#include <cstdint>
#include <string>

namespace morvel::progress {

// "512 B", "1.00 KiB", "12.34 MiB", "2.50 GiB".
std::string human_bytes(std::uint64_t n);
// Whole seconds: "0s", "42s", "3m 05s", "1h 02m".
std::string human_duration(std::chrono::nanoseconds d);

}  // namespace morvel::progress
