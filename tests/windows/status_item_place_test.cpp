/*
 * Works through where the status item asks to stand in the menu bar and when that wish may be
 * written. The position is a distance from the right edge of the display, reckoned from the window
 * list, or 420 when there is nothing to go by. The fixture tests run the probe on preferences and
 * a kept file in a temporary home; comparing the two tells the program's own value from one the
 * user made. The last test checks the list the model gives of its status items.
 */
#include "windows/status_item_place.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/preferences.hpp"
#include "window_fixture.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::display;

// Each number is the left edge of a window 30 points wide, on layer 25 at the top of the screen, a
// form that counts as a status item.
json status_items_at(std::initializer_list<double> edges) {
    json list = json::array();
    for (const double x : edges)
        list.push_back(
            {{"kCGWindowLayer", 25}, {"kCGWindowBounds", {{"X", x}, {"Y", 0}, {"Width", 30}}}});
    return list;
}

TEST(StatusItemPosition, SixthItemFromTheRightKeptClearOfTheCameraHousing) {
    const Monitor plain = display(0, 0, 1512, 982);
    Monitor notched = plain;
    notched.top_right_area = Rect{862, 0, 650, 37};
    // The result is the screen width less the left edge plus 2: 1512 - 1400 + 2 = 114. In the
    // second case the sixth from the right is at 900, which would give 614, and the housing brings
    // it down to 520. An edge at 1400.5 gives 113.5, rounded to 114.
    const struct {
        const char* what;
        std::optional<Monitor> primary;
        std::optional<json> list;
        double expected;
    } cases[] = {
        {"fewer than six items: the left-most", plain, status_items_at({1500, 1450, 1400}), 114},
        {"the sixth from the right, capped by the housing", notched,
         status_items_at({1480, 1400, 1300, 1200, 1100, 900, 800, 700}), 520},
        {"the housing cap is not reached", notched, status_items_at({1480, 1450}), 64},
        {"no display", std::nullopt, status_items_at({1400}), 420},
        {"no window list", plain, std::nullopt, 420},
        {"no status items", plain, json::array(), 420},
        {"a half point rounds away from zero", plain, status_items_at({1400.5}), 114},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_item_position(c.primary, c.list), c.expected) << c.what;
}

TEST(StatusItemPosition, OnlyStatusItemsOnTheMenuBarCount) {
    const Monitor screen = display(0, 0, 1512, 982);
    // The second entry alone counts: layer 25.7 is cut to 25, and half a point down is still the
    // menu bar. An entry at a smaller X would become the left-most and change the answer if it
    // were let in.
    const json list = json::parse(R"([
        {"kCGWindowLayer": 0, "kCGWindowBounds": {"X": 100, "Y": 0, "Width": 30}},
        {"kCGWindowLayer": 25.7, "kCGWindowBounds": {"X": 1400, "Y": 0.5, "Width": 30}},
        {"kCGWindowLayer": 25, "kCGWindowBounds": {"X": 1000, "Y": 40, "Width": 30}},
        {"kCGWindowLayer": 25, "kCGWindowBounds": {"X": 900, "Y": 0, "Width": 400}},
        {"kCGWindowLayer": 25, "kCGWindowBounds": {"X": 800, "Y": 0, "Width": 0}},
        {"kCGWindowLayer": 25, "kCGWindowBounds": {"X": 1600, "Y": 0, "Width": 30}},
        {"kCGWindowLayer": 25, "kCGWindowBounds": {"X": 700, "Y": 0}},
        {"kCGWindowLayer": "25", "kCGWindowBounds": {"X": 600, "Y": 0, "Width": 30}},
        {"kCGWindowBounds": {"X": 500, "Y": 0, "Width": 30}}
    ])");
    EXPECT_EQ(status_item_position(screen, list), 1512 - 1400 + 2);
}

class StatusItemPlace : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ::unsetenv("METERLACING_DOMAIN");
        windows().set_monitors({display(0, 0, 1512, 982)});
    }
    void TearDown() override {
        ::unsetenv("METERLACING_DOMAIN");
        WindowFixture::TearDown();
    }
    // The list is read when the probe asks for it, so a test can change it beforehand.
    void probe() {
        probe_status_item_place(
            home.data_dir(), {.preferences = &preferences, .window_list = [this] { return list; }});
    }
    void store(double value) {
        preferences.write_number(status_item_domain(), kPreferredPositionKey, value);
    }
    std::optional<std::string> kept() const {
        return home.read(home.data_dir() / "menu-place.txt");
    }
    void keep(const std::string& text) { home.write(home.data_dir() / "menu-place.txt", text); }

    Preferences preferences{home.path() / "prefs"};
    std::optional<json> list = status_items_at({1500, 1450, 1400});
};

TEST_F(StatusItemPlace, FirstStartWritesThePreferenceAndKeepsIt) {
    probe();
    EXPECT_EQ(preferences.read_number(status_item_domain(), kPreferredPositionKey), 114);
    EXPECT_EQ(kept(), "114");
}

TEST_F(StatusItemPlace, PlacesAgainOnlyWhileTheStoredValueIsTheProgramsOwn) {
    // A stored 359 still matches a kept 358, so a difference of one is allowed, as is white space
    // around the kept number. With no kept file, or one that holds no number, the stored value is
    // left alone.
    const struct {
        double stored;
        std::optional<std::string> kept;
        bool placed;
    } cases[] = {
        {358, "358", true},         {358.4, "358\n", true},
        {359, " 358", true},        {300, "358", false},  // the user moved the item
        {358, std::nullopt, false}, {358, "near the clock", false},
    };
    for (const auto& c : cases) {
        // The rows share one home, so a row without a kept value would otherwise find the file of
        // the row before.
        std::filesystem::remove(home.data_dir() / "menu-place.txt");
        store(c.stored);
        if (c.kept) keep(*c.kept);
        probe();
        EXPECT_EQ(*preferences.read_number(status_item_domain(), kPreferredPositionKey),
                  c.placed ? 114 : c.stored)
            << c.stored;
        EXPECT_EQ(kept(), c.placed ? std::optional<std::string>("114") : c.kept) << c.stored;
    }
}

TEST_F(StatusItemPlace, WithoutStatusItemsOnScreen420IsWritten) {
    list = json::array();
    probe();
    EXPECT_EQ(kept(), "420");
    list.reset();
    keep("420");
    probe();
    EXPECT_EQ(kept(), "420");
}

TEST_F(StatusItemPlace, TheDomainCanBeOverriddenButTheKeptFileStaysInTheDataFolder) {
    ::setenv("METERLACING_DOMAIN", "org.example.other", 1);
    probe();
    EXPECT_EQ(preferences.read_number("org.example.other", kPreferredPositionKey), 114);
    EXPECT_EQ(kept(), "114");
    // A domain that is no plain file name is never used as one; the kept file is still written.
    std::filesystem::remove(home.data_dir() / "menu-place.txt");
    ::setenv("METERLACING_DOMAIN", "../escape", 1);
    probe();
    // Taken as a file name under the prefs folder, "../escape" would land one level up, in the
    // home folder.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "escape.json"));
    EXPECT_EQ(kept(), "114");
}

TEST(ModelWindowList, DescribesThePlacedStatusItemOnItsLayer) {
    status_items().clear();
    ASSERT_EQ(status_items().create({.id = "main"}), std::nullopt);
    // An item without a rectangle has no place on screen yet and is left out.
    EXPECT_EQ(model_window_list(), json::array());
    status_items().set_rect("main", {1300, 0, 40, 24});
    const json list = model_window_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["kCGWindowLayer"], 25);
    EXPECT_EQ(list[0]["kCGWindowBounds"]["X"], 1300.0);
    status_items().clear();
}

}  // namespace
}  // namespace gw
