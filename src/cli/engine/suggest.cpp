/*
 * Scores how alike two words are with the Jaro-Winkler measure, ignoring ASCII case, and picks the
 * best-scoring candidate when it reaches 0.8. jaro counts the characters that match within a
 * window and halves the number of matched characters met out of order. similarity adds a bonus for
 * a shared start, and did_you_mean scores each candidate in turn.
 */
#include "cli/engine/suggest.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace morvel::cli::engine {

namespace {
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // The match window is half the longer length minus one, and never below zero. Lengths 6 and 7
  // give 2, and a longer length of 1 gives 0.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each character of b is matched at most once, to the first free equal character inside the
      // window.
      if (b_hit[j] || a[i] != b[j]) continue;
      a_hit[i] = b_hit[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  // For "martha" against "marhta" there are 6 matches, 2 of them out of order, so the score is (1
  // + 1 + 5/6) / 3 ≈ 0.944.
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}
}  // namespace

double similarity(std::string_view a_in, std::string_view b_in) {
  // Letter case counts for nothing here: "Bash" is close to "bash".
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  std::string a = lower(a_in), b = lower(b_in);
  double j = jaro(a, b);
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  // Each of up to 4 shared leading characters closes a tenth of the gap to 1. "instal" against
  // "install" has jaro ≈ 0.952 and a prefix of 4, giving ≈ 0.971.
  return j + prefix * 0.1 * (1.0 - j);
}

std::optional<std::string> did_you_mean(std::string_view typed, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double best_score = 0.8;
  for (const auto& c : candidates) {
    double score = similarity(typed, c);
    // A later equal score never replaces the pick, and a first score of exactly 0.8 is still
    // accepted.
    if (score > best_score || (!best && score >= best_score)) {
      best = c;
      best_score = score;
    }
  }
  return best;
}

}  // namespace morvel::cli::engine
