/*
 * Checks that a preferences file too deeply nested to be read is treated as empty, not as a
 * failure.
 */
#include "platform/preferences.hpp"

#include <gtest/gtest.h>

#include <string>

#include "temp_home.hpp"

namespace gw {
namespace {

TEST(Preferences, AFileNestedTooDeepReadsAsEmptyAndIsReplacedOnWrite) {
    test::TempHome home;
    // The brackets balance, so the text is well-formed JSON and only its depth stands in the way.
    // The old `x` is lost on write.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    home.write("prefs/panel.json", R"({"x":4,"other":)" + deep + "}");
    const Preferences preferences{home.path() / "prefs"};
    EXPECT_EQ(preferences.read_number("panel", "x"), std::nullopt);
    EXPECT_EQ(preferences.write_number("panel", "y", 2.5), std::nullopt);
    EXPECT_EQ(home.read("prefs/panel.json"), R"({"y":2.5})");
    EXPECT_EQ(preferences.read_number("panel", "y"), 2.5);
}

}  // namespace
}  // namespace gw
