#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gw {
namespace {

TEST(JsonText, WritesCompactTextInTheValuesOwnKeyOrder) {
    const nlohmann::json sorted = {{"b", {1, 2.5}}, {"a", nullptr}};
    EXPECT_EQ(json_text(sorted), R"({"a":null,"b":[1,2.5]})");

    nlohmann::ordered_json ordered;
    ordered["b"] = "x";
    ordered["a"] = true;
    EXPECT_EQ(json_text(ordered), R"({"b":"x","a":true})");
}

TEST(JsonText, ReplacesInvalidUtf8InsteadOfFailing) {
    const nlohmann::json value = {{"text", "ok \xFF\xFE end"}};
    EXPECT_EQ(json_text(value), "{\"text\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
}

}  // namespace
}  // namespace gw
