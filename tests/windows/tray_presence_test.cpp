/*
 * Feeds tray_host_changed made-up tray states and checks what follows: the main-item flag, the
 * log, the tray-shown events and the meter window. On a desktop the call leaves its work on a
 * thread the fixture holds back, so the tests run that body by hand and then drain the main loop
 * before looking at windows.
 */
#include "windows/tray_presence.hpp"

#include <gtest/gtest.h>

#include "window_fixture.hpp"
#include "windows/strip_window.hpp"

namespace gw {
namespace {

using test::display;

class TrayPresence : public test::WindowFixture {
  protected:
    std::string log() const { return home.read(home.poll_log()).value_or(""); }
    // Searches the whole log, so a line written by an earlier step still matches.
    bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }
};

class MeterForTray : public TrayPresence {
  protected:
    void SetUp() override {
        TrayPresence::SetUp();
        windows().set_monitors({display(0, 0, 1440, 900)});
    }
    // The tray changes as `shown` says, and the meter follows it.
    void tray(bool shown) {
        tray_host_changed(shown, "the tray host did not take the item", true, services());
        auto started = take_threads();
        // A wrong count leaves this helper at once, which keeps front() off an empty vector; the
        // calling test itself carries on.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started.front().first, "meter-for-tray");
        started.front().second();
        drain_main();
    }
    void choose_meter(bool on) {
        EXPECT_EQ(strip_set(on, services()), std::nullopt);
        drain_main();
    }
    bool meter_shown() const {
        // A strip that was never created counts as not shown.
        const auto strip = windows().find(kStripLabel);
        return strip && strip->visible;
    }
};

TEST_F(MeterForTray, OnADesktopWithoutATrayHostTheMeterStandsInForTheItemUntilOneShowsIt) {
    // With the meter switched off first, only the missing tray can explain its being visible
    // below.
    choose_meter(false);
    tray(false);
    EXPECT_FALSE(main_item_shown());
    EXPECT_TRUE(
        logged("no tray host shows the status item (the tray host did not take the item); "
               "the meter is shown instead"));
    EXPECT_TRUE(meter_shown());

    tray(true);
    EXPECT_TRUE(main_item_shown());
    EXPECT_TRUE(logged("a tray host shows the status item"));
    EXPECT_FALSE(meter_shown()) << "the user had it off";
    EXPECT_EQ(events_named("tray-shown"), (std::vector<std::string>{"false", "true"}));
}

// The user's choice made while the meter stands in is the one the meter keeps once a tray shows
// the item; the meter stays on screen meanwhile.
TEST_F(MeterForTray, TheUsersChoiceHoldsOnceTheTrayIsBack) {
    struct Case {
        bool chosen_before, chosen_while_missing;
    };
    // The cases share one fixture without a reset; each ends with the tray back, so the next
    // starts with the item shown. For {true, false} the meter is on, stays visible when switched
    // off without a tray, and hides once the tray returns.
    for (const Case c :
         {Case{false, false}, Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << c.chosen_before << " then " << c.chosen_while_missing);
        choose_meter(c.chosen_before);
        tray(false);
        choose_meter(c.chosen_while_missing);
        EXPECT_TRUE(meter_shown());
        tray(true);
        EXPECT_EQ(meter_shown(), c.chosen_while_missing);
    }
}

TEST_F(TrayPresence, WithoutADesktopTheItemStaysOnTheDeskPage) {
    tray_host_changed(false, "no watcher on the session bus", false, services());
    // The flag stays true though no host took the item, and neither a thread nor an event follows.
    EXPECT_TRUE(main_item_shown());
    EXPECT_TRUE(take_threads().empty());
    EXPECT_TRUE(
        logged("no tray host shows the status item (no watcher on the session bus); it is "
               "shown on the desk page"));
    EXPECT_TRUE(events_named("tray-shown").empty());
}

}  // namespace
}  // namespace gw
