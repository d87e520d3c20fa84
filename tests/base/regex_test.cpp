/*
 * Exercises the regex wrapper with short patterns on short subjects, from Unicode classes and
 * groups to replacement, damaged input and error reporting. A pattern is built in one of two ways:
 * the constructor throws on a bad one, while Regex::compile answers with a value that tests false
 * and can fill in an error text. The tests share no state, so they can run in any order.
 */
#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace gw {
namespace {

TEST(Regex, ClassesAndCaseFollowUnicode) {
    EXPECT_TRUE(Regex(R"(^\d+$)").search("١٢٣"));  // Arabic-Indic digits
    EXPECT_TRUE(Regex(R"(^\w+$)").search("Grüße"));
    EXPECT_TRUE(Regex(R"(^a\sb$)").search("a\u00a0b"));  // no-break space
    EXPECT_TRUE(Regex("(?i)ÄRGER").search("ärger"));
    EXPECT_TRUE(Regex("ärger", {.caseless = true}).search("ÄRGER"));
    EXPECT_TRUE(Regex(R"(\bwort\b)").search("ein wort."));
    EXPECT_FALSE(Regex(R"(\bwort\b)").search("äwort"));  // ä is a word character
}

TEST(Regex, FindsMatchesWithGroupsAndOffsets) {
    // The digits are optional, so "b=" matches with its second group unset. That group reads as an
    // empty optional, as does a number the pattern doesn't have, such as 9.
    const Regex pattern(R"((\w+)=(\d+)?)");
    const std::string subject = "a=1 b= c=33";
    const auto matches = pattern.find_all(subject);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].text(), "a=1");
    EXPECT_EQ(matches[1].group(1), "b");
    EXPECT_FALSE(matches[1].group(2).has_value());
    EXPECT_EQ(matches[2].begin(), 7u);
    EXPECT_EQ(matches[2].group(2), "33");
    EXPECT_FALSE(matches[2].group(9).has_value());

    // Offset 4 is the "b", so the match "a=1" at 0 is passed over. A start beyond the 11
    // characters finds nothing.
    const auto later = pattern.find(subject, 4);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->text(), "b=");
    EXPECT_FALSE(pattern.find(subject, 100));
}

TEST(Regex, ReplacesWithTemplates) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* replacement;
        const char* expected;
    };
    // An unset group expands to nothing, which gives "[a|]" for the lone "a". Braces end the group
    // number, so "${1}1" is group 1 followed by a 1, and "$$" yields one dollar.
    const Case cases[] = {
        {"(a)(b)?", "ab a", "[$1|$2]", "[a|b] [a|]"},
        {"(x)", "x", "${1}1 $$ $", "x1 $ $"},
        {"x*", "abc", "-", "-a-b-c-"},  // empty matches between characters
        {"(?i)é", "ÉtÉ", "e", "ete"},
        {"q", "abc", "z", "abc"},
        {"(b)", "abc", "$x$", "a$x$c"},  // a dollar without a number stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex(c.pattern).replace_all(c.subject, c.replacement), c.expected)
            << c.pattern << " on " << c.subject;
    }
}

TEST(Regex, ReplacesThroughACallback) {
    const auto result =
        Regex(R"(\d+)").replace_all("3 apples, 12 pears", [](const RegexMatch& match) {
            return std::to_string(std::stoi(std::string(match.text())) * 2);
        });
    EXPECT_EQ(result, "6 apples, 24 pears");
}

TEST(Regex, InvalidUtf8InTheSubjectDoesNotStopMatching) {
    const std::string subject = "ok \xff\xfe token=abc";
    EXPECT_EQ(Regex(R"(token=\w+)").replace_all(subject, "token=?"), "ok \xff\xfe token=?");
    EXPECT_FALSE(Regex::compile("\xff"));  // a pattern must itself be UTF-8
}

// A valid subject is matched without the engine's per-call check and an invalid one with it:
// both must find the same words around the damage.
TEST(Regex, ValidAndDamagedSubjectsFindTheSameMatches) {
    const Regex word(R"(\w+)");
    const auto texts = [&](std::string_view subject) {
        std::vector<std::string> found;
        for (const RegexMatch& match : word.find_all(subject))
            found.emplace_back(match.text());
        return found;
    };
    const std::vector<std::string> words{"naïve", "café", "12"};
    EXPECT_EQ(texts("naïve café 12"), words);
    // \xc3 opens a two-byte character but a space follows it, and \xff can't occur in UTF-8 at
    // all. Neither may join a word or hide its neighbours.
    EXPECT_EQ(texts("naïve \xc3 café\xff 12"), words);
    EXPECT_EQ(word.find("x naïve", 1)->text(), "naïve");
}

TEST(Regex, EscapedTextMatchesLiterally) {
    const std::string literal = R"(C:\Users\a.b (x)+[y]{1}^$|?*/#-)";
    const Regex pattern(Regex::escape(literal));
    EXPECT_TRUE(pattern.search("in " + literal + " here"));
    EXPECT_FALSE(pattern.search("C:/Users/a.b"));
}

TEST(Regex, BadPatternsAreReported) {
    std::string error;
    EXPECT_FALSE(Regex::compile("(unclosed", {}, &error));
    EXPECT_NE(error.find("offset"), std::string::npos);
    EXPECT_THROW(Regex("[z-a]"), std::invalid_argument);
}

}  // namespace
}  // namespace gw
