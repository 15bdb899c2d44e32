/*
 * Ranks candidate names by Jaro similarity to a given word and keeps those scoring above 0.7, best
 * first. jaro counts characters that match within a window around the same position, then counts
 * matched pairs that appear in a different order in the two strings.
 */
#include "similar_names.hpp"

#include <algorithm>
#include <utility>

namespace vesk::cli {
namespace {

constexpr double kThreshold = 0.7;

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longest = std::max(a.size(), b.size());
  // With lengths 4 and 3, longest is 4 and the window is 1, so a character may match one position
  // either way.
  const std::size_t window = longest / 2 > 0 ? longest / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Both sides hold the same number of matches, so each matched a[i] pairs with the next matched
  // b[j] in order.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  // For "runn" against "run", r, u and n match with no transpositions: (3/4 + 3/3 + 3/3) / 3 ≈
  // 0.92, above the threshold.
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace

std::vector<std::string> similar_names(std::string_view given,
                                       std::span<const std::string> candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& candidate : candidates) {
    double score = jaro(given, candidate);
    if (score > kThreshold) scored.emplace_back(score, candidate);
  }
  // A stable sort keeps the candidates' own order among equal scores.
  std::ranges::stable_sort(scored, [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::string> out;
  for (auto& [score, name] : scored) out.push_back(std::move(name));
  return out;
}

}  // namespace vesk::cli
