#pragma once
#include <optional>
#include <string_view>

#include "core/names/replacement_rule.h"

// The pure tests behind the dictionary's learning.
namespace quorvel::DictionaryLearning {

inline constexpr std::size_t minCorrectionCharacters = 3;
inline constexpr std::size_t maxCorrectionCharacters = 40;
inline constexpr std::size_t sourcesToActivate = 3;
inline constexpr std::string_view oramoModel = "oramo-1.13.0";
inline constexpr double minOramoProbability = 0.98;
inline constexpr double minOramoMargin = 0.5;
inline constexpr int minOramoObservations = 3;

// The word-level rule from `before` to `after` when the edit is one small correction, else nothing.
std::optional<ReplacementRule> correction(std::string_view before, std::string_view after);

// Whether a judgment is confident enough to learn from.
bool allowOramo(double probability, double runnerUp, int observations);

}  // namespace quorvel::DictionaryLearning
