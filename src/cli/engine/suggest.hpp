#pragma once
// "Did you mean" suggestions: the candidate most similar to what was typed,
// when one is similar enough.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::cli::engine {

// Jaro-Winkler similarity of two texts, from 0 (nothing alike) to 1 (equal),
// ignoring ASCII letter case.
double similarity(std::string_view a, std::string_view b);

// The most similar candidate when its similarity is at least 0.8; the first
// of equally similar candidates wins.
std::optional<std::string> did_you_mean(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace morvel::cli::engine
