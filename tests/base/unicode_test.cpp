#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace gw {
namespace {

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space("\u3000\t a b \u00a0\n"), "a b");
    EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero width space is not White_Space
    EXPECT_EQ(trim_white_space(" \n "), "");
    EXPECT_EQ(trim_white_space("\xff "), "\xff");
}

TEST(Unicode, CountsAndCutsByCharacter) {
    const std::string text = "aé漢😀";
    EXPECT_EQ(char_count(text), 4u);
    EXPECT_EQ(first_chars(text, 2), "aé");
    EXPECT_EQ(first_chars(text, 10), text);
    EXPECT_EQ(last_chars(text, 1), "😀");
    EXPECT_EQ(last_chars(text, 3), "é漢😀");
    EXPECT_EQ(char_count("a\xff"
                         "b"),
              3u);  // an invalid byte counts as one
}

}  // namespace
}  // namespace gw
