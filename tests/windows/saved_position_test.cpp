#include "windows/saved_position.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>

#include "temp_home.hpp"
#include "window_fixture.hpp"

namespace gw {
namespace {

using test::display;

class SavedPosition : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return home.data_dir() / "panel-position.json"; }
    std::optional<Point> read(const std::string& content, const std::vector<Monitor>& monitors) {
        home.write(file(), content);
        return read_saved_position(file(), monitors);
    }
    test::TempHome home;
};

TEST_F(SavedPosition, ReadsBothFormsAndRefusesPlacesNoDisplayHolds) {
    const std::vector<Monitor> one = {display(0, 0, 1440, 900)};
    const std::vector<Monitor> retina = {display(0, 0, 1440, 900, 2)};
    const struct {
        std::string content;
        std::vector<Monitor> monitors;
        std::optional<Point> expected;
    } cases[] = {
        {R"({"lx":100.5,"ly":40})", one, Point{100.5, 40}},
        {R"({"lx":-30,"ly":0})", one, Point{-30, 0}},  // up to 40 points may hang off the left
        // The older form is in physical pixels of the display that holds it.
        {R"({"x":2400,"y":100})", retina, Point{1200, 50}},
        {R"({"x":2400,"y":100})", one, std::nullopt},  // on no display at scale 1
        // Too close to the right or the bottom edge to be seen.
        {R"({"lx":1420,"ly":10})", one, std::nullopt},
        {R"({"lx":1399,"ly":879})", one, Point{1399, 879}},
        {R"({"lx":100,"ly":880})", one, std::nullopt},
        // A display was disconnected: the place lies on none of the others.
        {R"({"lx":2000,"ly":100})", one, std::nullopt},
        {R"({"lx":2000,"ly":100})",
         {display(0, 0, 1440, 900), display(1440, 0, 1920, 1080)},
         Point{2000, 100}},
        // With no display known any place will do.
        {R"({"lx":99999,"ly":-5})", {}, Point{99999, -5}},
        // Damaged content.
        {R"({"lx":"100","ly":40})", one, std::nullopt},
        {R"({"lx":100})", one, std::nullopt},
        {R"({"lx":100,"ly":40)", one, std::nullopt},
        {R"([100,40])", one, std::nullopt},
        {"", one, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.content, c.monitors), c.expected) << c.content;
}

TEST_F(SavedPosition, AMissingFileIsNoPosition) {
    EXPECT_EQ(read_saved_position(file(), {}), std::nullopt);
}

TEST_F(SavedPosition, WrittenCompactInLogicalPointsPrivateAndReadBack) {
    write_saved_position(file(), {1200, 50.25});
    EXPECT_EQ(home.read(file()), R"({"lx":1200.0,"ly":50.25})");
    EXPECT_EQ(read_saved_position(file(), {display(0, 0, 1440, 900)}), (Point{1200, 50.25}));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    write_saved_position(file(), {std::numeric_limits<double>::infinity(), 3});
    EXPECT_EQ(home.read(file()), R"({"lx":null,"ly":3.0})");
    EXPECT_EQ(read_saved_position(file(), {}), std::nullopt);
}

TEST(MonitorAtPoint, TakesTheFirstDisplayHoldingThePointAtItsOwnScale) {
    const std::vector<Monitor> monitors = {display(0, 0, 1440, 900, 2),
                                           display(1440, 0, 1920, 1080)};
    const auto retina = monitor_at_point(monitors, {2000, 100});
    ASSERT_TRUE(retina);
    EXPECT_EQ(retina->logical, (Point{1000, 50}));
    EXPECT_EQ(retina->monitor.scale, 2);
    // 3000 px is off the first display at scale 2 (1500 pt >= 1440) but on the second at 1.
    const auto plain = monitor_at_point(monitors, {3000, 100});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->monitor.scale, 1);
    EXPECT_FALSE(monitor_at_point(monitors, {-1, 0}));
}

}  // namespace
}  // namespace gw
