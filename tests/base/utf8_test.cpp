/*
 * Checks how UTF-8 is split into characters, judged valid and searched for control characters. The
 * splitting test runs take_utf8_character over a text until nothing is left, and the validity test
 * feeds Utf8Checker one text in pieces of growing size and holds it to the answer that
 * is_valid_utf8 gives for the whole.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw {
namespace {

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> split;
    // The loop ends only because each call takes at least one byte off the front of the view, for
    // invalid input too.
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

TEST(Utf8Checker, JudgesTextInPiecesAsIfWhole) {
    struct Case {
        std::string text;
        bool valid;
    };
    for (const Case& c : {
             Case{"plain ascii and more plain ascii", true},
             Case{"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80!", true},
             Case{"\xf0\x9f\x98\x80", true},
             Case{"ends cut \xf0\x9f\x98", false},
             Case{"bad \xff byte", false},
             Case{"overlong \xc0\xaf", false},
             Case{"surrogate \xed\xa0\x80", false},
             Case{"lead then ascii \xe2x", false},
         }) {
        // Sizes from one byte to the whole text cut a character in different places: the four
        // bytes of F0 9F 98 80 arrive as 1+1+1+1, 2+2, 3+1 and 4.
        for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
            Utf8Checker checker;
            bool still_valid = true;
            for (std::size_t at = 0; at < c.text.size(); at += piece) {
                // add stands before && so that later pieces are still fed after one has failed.
                still_valid =
                    checker.add(std::string_view(c.text).substr(at, piece)) && still_valid;
            }
            // A text that ends inside a character is a good beginning up to its last byte, so
            // complete() has to be asked as well.
            EXPECT_EQ(still_valid && checker.complete(), c.valid) << c.text << " in " << piece;
            EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
        }
    }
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
