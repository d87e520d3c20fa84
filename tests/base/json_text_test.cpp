/*
 * Checks that json_text writes compact JSON and survives invalid UTF-8, and that
 * append_json_escaped and json_escaped_size agree with it byte for byte.
 */
#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gw {
namespace {

TEST(JsonText, WritesCompactTextInTheValuesOwnKeyOrder) {
    // nlohmann::json keeps its keys sorted, so "a" is written first although "b" was given first;
    // ordered_json keeps the order of insertion.
    const nlohmann::json sorted = {{"b", {1, 2.5}}, {"a", nullptr}};
    EXPECT_EQ(json_text(sorted), R"({"a":null,"b":[1,2.5]})");

    nlohmann::ordered_json ordered;
    ordered["b"] = "x";
    ordered["a"] = true;
    EXPECT_EQ(json_text(ordered), R"({"b":"x","a":true})");
}

TEST(JsonText, ReplacesInvalidUtf8InsteadOfFailing) {
    // FF and FE can't occur in UTF-8, and the library's default is to throw on them. Each becomes
    // its own U+FFFD, the bytes EF BF BD.
    const nlohmann::json value = {{"text", "ok \xFF\xFE end"}};
    EXPECT_EQ(json_text(value), "{\"text\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
}

TEST(JsonEscaped, EscapesEveryByteAsTheJsonWriterDoes) {
    std::string text;
    for (int c = 0; c < 128; ++c)
        text += static_cast<char>(c);
    // Bytes from 128 up are valid only within sequences, so they come as whole characters of two,
    // three and four bytes.
    text += "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80";
    const std::string whole = json_text(nlohmann::json(text));
    // Appended after what the text already held, which stays as it was.
    std::string escaped = "\"";
    append_json_escaped(escaped, text);
    escaped += '"';
    EXPECT_EQ(escaped, whole);
    // The size leaves out the two quotes that the test itself put around the text.
    EXPECT_EQ(json_escaped_size(text), escaped.size() - 2);
}

}  // namespace
}  // namespace gw
