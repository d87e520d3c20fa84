/*
 * Checks the order in which views that share one process may load their pages. The first load goes
 * alone, and loads of other views are held until `load_started` reports that it is under way;
 * `process_ended` brings that state back for the next process. Each test drives these calls by
 * hand and reads the order from the `started` text.
 */
#include "platform/page_view_loads.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gw {
namespace {

// Three views; each load notes "<view><n>" in the order the loads start.
struct Views {
    SharedProcessLoads loads;
    std::string started;
    // Only the addresses of these members matter: a view is told apart by its pointer, so the
    // equal values do no harm.
    const int panel = 0;
    const int meter = 0;
    const int third = 0;

    void start(const int& view, char name, char n = '1') {
        // The callback may run long after this call returns, so it keeps its own copies of the
        // letter and number. It also holds `this`, so the loads must not outlive the struct.
        loads.start(&view, [this, name, n] { started += std::string{name, n, ' '}; });
    }
};

TEST(SharedProcessLoads, TheFirstLoadIntoAProcessGoesAloneAndTheOthersFollowOnceItHasStarted) {
    Views views;
    views.start(views.panel, 'p');
    views.start(views.meter, 'm');
    views.start(views.third, 't');
    EXPECT_EQ(views.started, "p1 ") << "the meter and the third view wait for the panel's load";
    views.loads.load_started();
    EXPECT_EQ(views.started, "p1 m1 t1 ");
    views.start(views.meter, 'm', '2');
    EXPECT_EQ(views.started, "p1 m1 t1 m2 ") << "once one has started, a load starts at once";
    views.loads.load_started();
    EXPECT_EQ(views.started, "p1 m1 t1 m2 ") << "no load starts twice";
}

// The panel went first, so its retry needs no wait. The meter has a single waiting place: `m2`
// replaces `m1`, which never runs.
TEST(SharedProcessLoads, AViewThatGoesFirstLoadsAgainAtOnceAndAWaitingOneWaitsWithItsLastLoad) {
    Views views;
    views.start(views.panel, 'p');
    views.start(views.meter, 'm');
    views.start(views.panel, 'p', '2');  // its load failed and is tried again
    views.start(views.meter, 'm', '2');
    EXPECT_EQ(views.started, "p1 p2 ");
    views.loads.load_started();
    EXPECT_EQ(views.started, "p1 p2 m2 ");
}

TEST(SharedProcessLoads, AfterAnEndTheNextLoadGoesFirstIntoTheNewProcess) {
    Views views;
    views.start(views.panel, 'p');
    views.loads.load_started();
    views.loads.process_ended();
    views.start(views.meter, 'm');
    views.start(views.panel, 'p', '2');
    EXPECT_EQ(views.started, "p1 m1 ") << "whichever view comes first after the end goes first";
    views.loads.process_ended();  // every view is told of the same end
    // The meter's load is still pending, so the repeated end must not free the front place. `p3`
    // therefore waits and replaces `p2`.
    views.start(views.panel, 'p', '3');
    EXPECT_EQ(views.started, "p1 m1 ") << "the view that went first keeps its place";
    views.loads.load_started();
    EXPECT_EQ(views.started, "p1 m1 p3 ");
}

TEST(SharedProcessLoads,
     AProcessThatEndsBeforeItsFirstLoadStartedKeepsTheViewThatWentFirstInFront) {
    Views views;
    views.start(views.panel, 'p');
    views.start(views.meter, 'm');
    views.loads.process_ended();
    // The end drops neither the panel's place nor the wait; `m2` just takes over from `m1`.
    views.start(views.meter, 'm', '2');
    EXPECT_EQ(views.started, "p1 ") << "the meter still waits for the panel";
    views.start(views.panel, 'p', '2');
    views.loads.load_started();
    EXPECT_EQ(views.started, "p1 p2 m2 ");
}

}  // namespace
}  // namespace gw
