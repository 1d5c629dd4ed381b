#pragma once
// How alike two names are, for "did you mean" suggestions.

#include <cstddef>
#include <string_view>

namespace morvel::utils {

// The unrestricted Damerau–Levenshtein distance: insertions, deletions,
// substitutions and transpositions of adjacent characters, counted in
// Unicode scalar values (bytes that are not UTF-8 count one each).
std::size_t damerau_levenshtein(std::string_view a, std::string_view b);

}  // namespace morvel::utils
