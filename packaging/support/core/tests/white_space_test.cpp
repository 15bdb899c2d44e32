#include "support/core/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(WhiteSpace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  const std::string all_spaces =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim_white_space(all_spaces + "a b" + all_spaces), "a b");
  EXPECT_TRUE(is_blank(all_spaces));
  EXPECT_TRUE(is_blank(""));
}

TEST(WhiteSpace, KeepsWhatIsNotWhiteSpace) {
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space U+200B
  EXPECT_FALSE(is_blank(" \xFF "));        // a byte that is not UTF-8
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("\xE2\x80"), "\xE2\x80");  // a cut sequence
}

}  // namespace
}  // namespace vesk
