/*
 * Tests resolve_produced_at. SOURCE_DATE_EPOCH must be an unsigned decimal that fits in 64 bits;
 * one leading '+' and leading zeros are allowed. Any other text is refused with a message that
 * quotes it, showing invalid bytes as U+FFFD. An unset variable gives the current time in seconds.
 */
#include "runtime_bundle/build/produced_at.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vesk {
namespace {

FixedEnvironment with_epoch(std::string value) {
  return FixedEnvironment({{"SOURCE_DATE_EPOCH", std::move(value)}}, std::nullopt);
}

TEST(ProducedAt, AcceptsUnsignedDecimal) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
  };
  for (const auto& [text, value] : cases) {
    auto r = resolve_produced_at(with_epoch(text));
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(*r, value) << text;
  }
}

TEST(ProducedAt, RefusesAnythingElseWithTheText) {
  // Refused cases: empty text, a bare sign, surrounding spaces, a decimal point, an underscore, a
  // doubled sign, and 18446744073709551616, which is one past the u64 maximum.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"+", "+"},
      {"-1", "-1"},
      {" 1", " 1"},
      {"1 ", "1 "},
      {"1.0", "1.0"},
      {"1_000", "1_000"},
      {"++1", "++1"},
      {"18446744073709551616", "18446744073709551616"},
      {"\xff"
       "1",
       "\uFFFD"
       "1"},
  };
  for (const auto& [text, shown] : cases) {
    auto r = resolve_produced_at(with_epoch(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(),
              "SOURCE_DATE_EPOCH must be an unsigned unix timestamp: " + shown);
  }
}

TEST(ProducedAt, UnsetMeansNow) {
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto r = resolve_produced_at(FixedEnvironment());
  ASSERT_TRUE(r.has_value());
  EXPECT_GE(*r, static_cast<std::uint64_t>(before));
  // The five-second window allows for the clock moving between reading before and the call.
  EXPECT_LE(*r, static_cast<std::uint64_t>(before) + 5);
}

}  // namespace
}  // namespace vesk
