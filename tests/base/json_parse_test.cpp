/*
 * Checks that the JSON parsers refuse text that is too deep, too long or malformed by returning a
 * discarded value, and otherwise give what nlohmann gives. Two helpers build text of an exact
 * depth, so that cases sit right at a limit and one past it. json_bounds_error names the broken
 * bound or returns nullopt, and the parsers must agree with it. The last tests cover the variant
 * that also refuses repeated keys.
 */
#include "base/json_parse.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace gw {
namespace {

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The innermost object holds a number, so the depth equals the count of braces: 2 gives
// {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += R"({"a":)";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

TEST(JsonParse, RefusesNestingPastTheLimitAndKeepsEverythingUpToIt) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // In the last case the string is one escaped backslash, so the quote after it does close the
    // string. The arrays that follow count in full, and with the outer bracket they reach 257
    // levels, one past the limit of 256.
    const Case cases[] = {
        {nested_arrays(kJsonMaxDepth), true},
        {nested_arrays(kJsonMaxDepth + 1), false},
        {nested_objects(kJsonMaxDepth), true},
        {nested_objects(kJsonMaxDepth + 1), false},
        {nested_arrays(100'000), false},
        // Unbalanced closers first must not let the openers after them go uncounted.
        {"]]]]" + nested_arrays(kJsonMaxDepth + 1), false},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {"[\"" + std::string(1000, '[') + "\"]", true},
        {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"[\"\\\\\"," + nested_arrays(kJsonMaxDepth) + "]", false},
    };
    for (const Case& c : cases) {
        // The label is cut to 40 characters because the longest text here has 200,000.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(!json_bounds_error(c.text), c.accepted);
        EXPECT_EQ(!parse_json(c.text).is_discarded(), c.accepted);
        EXPECT_EQ(!parse_ordered_json(c.text).is_discarded(), c.accepted);
    }
}

TEST(JsonParse, AValueAtTheLimitCanBeCopiedAndWritten) {
    // The library copies and writes nested values by recursion, so the depth limit must leave
    // enough stack for that as well as for parsing.
    const nlohmann::json value = parse_json(nested_objects(kJsonMaxDepth));
    ASSERT_FALSE(value.is_discarded());
    const nlohmann::json copy = value;
    EXPECT_EQ(copy.dump(), nested_objects(kJsonMaxDepth));
}

TEST(JsonParse, NamesWhatIsWrong) {
    EXPECT_EQ(json_bounds_error(nested_arrays(300'000)), "JSON nested deeper than 256 levels");
    // "[1,2,3]" has 7 bytes: a bound of 6 refuses it and a bound of 7, below, accepts it, so the
    // bound itself is allowed.
    EXPECT_EQ(json_bounds_error("[1,2,3]", {.max_bytes = 6}), "JSON text larger than 6 bytes");
    EXPECT_EQ(json_bounds_error("[[1]]", {.max_depth = 1}), "JSON nested deeper than 1 levels");
    EXPECT_EQ(json_bounds_error("[1,2,3]", {.max_bytes = 7}), std::nullopt);
}

TEST(JsonParse, RefusesTextsOverTheSizeBound) {
    // The quotes count towards the size: "abcdef" takes 8 bytes with them and is refused, "abcde"
    // takes exactly 7.
    EXPECT_TRUE(parse_json("\"abcdef\"", {.max_bytes = 7}).is_discarded());
    EXPECT_EQ(parse_json("\"abcde\"", {.max_bytes = 7}), "abcde");
    const std::string huge = "\"" + std::string(kJsonMaxBytes, 'x') + "\"";
    EXPECT_TRUE(parse_json(huge).is_discarded());
}

TEST(JsonParse, ParsesLikeTheLibraryWithinBounds) {
    EXPECT_TRUE(parse_json("{\"a\":").is_discarded());
    EXPECT_TRUE(parse_json("").is_discarded());
    // Objects compare equal whatever order their keys were written in; the ordered parser below
    // must keep that order, which its written text shows.
    EXPECT_EQ(parse_json(R"({"b":[1,2.5],"a":null})"),
              nlohmann::json::parse(R"({"a":null,"b":[1,2.5]})"));
    EXPECT_EQ(parse_ordered_json(R"({"b":1,"a":2})").dump(), R"({"b":1,"a":2})");
}

TEST(JsonParse, UniqueKeysRefusesARepeatedKeyWithinOneObjectOnly) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // In the third case an inner object opens and closes between the two "a" keys. Closing it must
    // bring back the outer object's keys, or the repeat would be missed.
    const Case cases[] = {
        {R"({"a":1,"b":2})", true},
        {R"({"a":1,"a":1})", false},
        {R"({"x":{"a":1,"b":{},"a":2}})", false},
        {R"([{"a":1},{"a":2}])", true},    // the same key in sibling objects
        {R"({"a":{"a":{"a":1}}})", true},  // and at each level
        {R"({"a":{"b":1},"b":2})", true},  // a closed object's keys are its own
        {R"({"a":1} x)", false},
        {R"({"a":1} )", true},
        {R"({"a":)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!parse_json_unique_keys(c.text).is_discarded(), c.accepted) << c.text;
    }
    EXPECT_EQ(parse_json_unique_keys(R"({"b":[1,2.5],"a":null})"),
              nlohmann::json::parse(R"({"a":null,"b":[1,2.5]})"));
}

TEST(JsonParse, UniqueKeysKeepsTheBounds) {
    EXPECT_TRUE(parse_json_unique_keys(nested_objects(3), {.max_depth = 2}).is_discarded());
    EXPECT_FALSE(parse_json_unique_keys(nested_objects(2), {.max_depth = 2}).is_discarded());
    EXPECT_TRUE(parse_json_unique_keys(nested_arrays(100'000)).is_discarded());
    // This text has 8 bytes, one over the bound, and no other reason to be refused.
    EXPECT_TRUE(parse_json_unique_keys(R"({"a":12})", {.max_bytes = 7}).is_discarded());
}

}  // namespace
}  // namespace gw
