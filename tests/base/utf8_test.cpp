#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw {
namespace {

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> split;
    while (!text.empty())
        split.emplace_back(take_utf8_character(text));
    return split;
}

TEST(TakeUtf8Character, SplitsValidSequencesAndInvalidSubparts) {
    const struct {
        std::string text;
        std::vector<std::string> split;
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
        // A lone continuation byte, a truncated sequence and a byte that never starts one.
        {"\x80x", {"\x80", "x"}},
        {"\xE2\x82x", {"\xE2\x82", "x"}},
        {"\xFFy", {"\xFF", "y"}},
        // An overlong form stops at its first byte; a surrogate at its first byte too.
        {"\xC0\xAF", {"\xC0", "\xAF"}},
        {"\xED\xA0\x80", {"\xED", "\xA0", "\x80"}},
        {"\xF0\x9F\x98", {"\xF0\x9F\x98"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(characters(c.text), c.split) << c.text;
}

TEST(IsControlCharacter, C0DeleteAndC1Only) {
    const struct {
        std::string character;
        bool control;
    } cases[] = {
        {std::string(1, '\0'), true},
        {"\n", true},
        {"\x1F", true},
        {"\x7F", true},
        {"\xC2\x80", true},
        {"\xC2\x9F", true},
        {" ", false},
        {"~", false},
        {"\xC2\xA0", false},      // no-break space
        {"\xE2\x80\xA8", false},  // line separator is not a control character
        {"\x80", false},          // an invalid byte is not one either
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_control_character(c.character), c.control) << c.character;
}

}  // namespace
}  // namespace gw
