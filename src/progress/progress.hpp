#pragma once
// The progress display: bars, spinners, byte counts and rates on standard
// output, hidden when that is not a terminal or the configuration is quiet.
//
//   progress::MultiProgress multi(cfg_download_options.progress);
//   auto bar = multi.add(progress::ProgressBar());
//   bar.set_style(progress::ProgressStyle::with_template(
//       "{prefix:>13.bold} [{bar:15}] {total_bytes:>11} ({bytes_per_sec}, ETA: {eta})")
//       .progress_chars("## "));
//   bar.set_length(n); bar.inc(k); ... bar.finish();
//
// `ProgressStyle` (style.hpp) describes the template language; `ProgressBar`
// (bar.hpp) is the shared handle of one line; `MultiProgress` (multi.hpp)
// draws them; `human_bytes` / `human_duration` (human.hpp) format values.

#include "progress/bar.hpp"       // IWYU pragma: export
#include "progress/human.hpp"     // IWYU pragma: export
#include "progress/multi.hpp"     // IWYU pragma: export
#include "progress/style.hpp"     // IWYU pragma: export
