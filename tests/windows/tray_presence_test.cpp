#include "windows/tray_presence.hpp"

#include <gtest/gtest.h>

#include "window_fixture.hpp"

namespace gw {
namespace {

using test::display;

class TrayPresence : public test::WindowFixture {
  protected:
    std::string log() const { return home.read(home.poll_log()).value_or(""); }
    bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }
};

TEST_F(TrayPresence, OnADesktopWithoutATrayHostTheMeterIsShownUntilOneShowsTheItem) {
    windows().set_monitors({display(0, 0, 1440, 900)});
    tray_host_changed(false, "the tray host did not take the item", true, services());
    EXPECT_FALSE(main_item_shown());
    EXPECT_TRUE(
        logged("no tray host shows the status item (the tray host did not take the item); "
               "the meter is shown instead"));
    auto started = take_threads();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().first, "meter-for-tray");
    started.front().second();
    drain_main();
    ASSERT_TRUE(windows().find(kStripLabel));
    EXPECT_TRUE(windows().find(kStripLabel)->visible);

    tray_host_changed(true, "", true, services());
    EXPECT_TRUE(main_item_shown());
    EXPECT_TRUE(logged("a tray host shows the status item"));
    EXPECT_TRUE(windows().find(kStripLabel)->visible) << "the meter is the user's to switch off";
    EXPECT_EQ(events_named("tray-shown"), (std::vector<std::string>{"false", "true"}));
}

TEST_F(TrayPresence, WithoutADesktopTheItemStaysOnTheDeskPage) {
    tray_host_changed(false, "no watcher on the session bus", false, services());
    EXPECT_TRUE(main_item_shown());
    EXPECT_TRUE(take_threads().empty());
    EXPECT_TRUE(
        logged("no tray host shows the status item (no watcher on the session bus); it is "
               "shown on the desk page"));
    EXPECT_TRUE(events_named("tray-shown").empty());
}

}  // namespace
}  // namespace gw
