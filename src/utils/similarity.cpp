#include "utils/similarity.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace morvel::utils {

namespace {

// Code points of UTF-8 text; a byte that does not start a valid sequence is one unit.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0x110000u + b);  // outside Unicode: never equal to a real character
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

}  // namespace

std::size_t damerau_levenshtein(std::string_view a_text, std::string_view b_text) {
  // The classic algorithm with a table of last rows per character
  // (Lowrance and Wagner), which allows edits between transposed characters.
  auto a = scalars(a_text), b = scalars(b_text);
  std::size_t n = a.size(), m = b.size();
  std::size_t max = n + m;
  std::vector<std::vector<std::size_t>> d(n + 2, std::vector<std::size_t>(m + 2, 0));
  d[0][0] = max;
  for (std::size_t i = 0; i <= n; ++i) d[i + 1][0] = max, d[i + 1][1] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j + 1] = max, d[1][j + 1] = j;
  std::map<char32_t, std::size_t> last_row;
  for (std::size_t i = 1; i <= n; ++i) {
    std::size_t last_match_col = 0;
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t i1 = last_row.contains(b[j - 1]) ? last_row[b[j - 1]] : 0;
      std::size_t j1 = last_match_col;
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      if (cost == 0) last_match_col = j;
      d[i + 1][j + 1] = std::min({d[i][j] + cost, d[i + 1][j] + 1, d[i][j + 1] + 1,
                                  d[i1][j1] + (i - i1 - 1) + 1 + (j - j1 - 1)});
    }
    last_row[a[i - 1]] = i;
  }
  return d[n + 1][m + 1];
}

}  // namespace morvel::utils
