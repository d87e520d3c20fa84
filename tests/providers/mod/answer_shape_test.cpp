/*
 * Checks the short description of an unexpected JSON answer, which lists cleaned member names and
 * leaves out their values.
 */
#include "providers/mod/answer_shape.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gw {
namespace {

using nlohmann::json;

TEST(AnswerShape, NamesTheFirstArrayOfObjectsElseTheFirstObject) {
    // In the first case "error" is an object, but the array "data" is the one described, because
    // arrays of objects go first. An empty array or one of numbers does not qualify.
    const struct {
        const char* answer;
        const char* shape;
    } cases[] = {
        {R"({"error":{"code":1,"message":"x"},"data":[{"b":1,"a":2}]})",
         "data,error / data[0]: a,b"},
        {R"({"a":[],"z":{"k":1}})", "a,z / z: k"},
        {R"({"a":[1,2],"b":"x"})", "a,b"},
        {R"([{"a":1}])", "none"},
        {"{}", ""},
        {"null", "none"},
        // Names lose everything but ASCII letters, digits and "_", and are sorted after that.
        {R"({"b-x":1,"a.z":2,"ä_q":3})", "_q,az,bx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_shape(json::parse(c.answer)), c.shape) << c.answer;
}

TEST(AnswerShape, KeysJoinedKeepTheObjectsOrderAndCutLongNames) {
    const json answer = {{"b-x", 1}, {"a.z", 2}, {std::string(50, 'k'), 3}};
    EXPECT_EQ(object_keys_joined(answer), "az,bx," + std::string(40, 'k'));
    EXPECT_EQ(object_keys_joined(json::object()), "");
    EXPECT_EQ(object_keys_joined(json::array()), "none");
    // Characters are dropped before the cut: "a b-c_d" becomes "abc_d", then "abc".
    EXPECT_EQ(ident_chars_cut("a b-c_d", 3), "abc");
    EXPECT_EQ(ident_chars_cut("abc", 0), "");
}

}  // namespace
}  // namespace gw
