#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

// The candidates that look like a misspelling of `given` (Jaro similarity above 0.7),
// most similar first; ties keep the candidates' order.
std::vector<std::string> similar_names(std::string_view given,
                                       std::span<const std::string> candidates);

}  // namespace vesk::cli
