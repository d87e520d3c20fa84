#include "platform/page_host_admission.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace gw {
namespace {

// Places taken one after another until none is left for `for_the_page`.
unsigned take_all(Admission& admission, bool for_the_page) {
    unsigned taken = 0;
    while (admission.take(for_the_page))
        ++taken;
    return taken;
}

TEST(PageHostAdmission, TheLastPlacesAreKeptForThePage) {
    struct Case {
        unsigned places;
        unsigned kept;
    };
    // Never more than half of all places are kept.
    for (const Case c : {Case{1024, Admission::kPageRoom}, Case{100, 50}, Case{1, 0}}) {
        SCOPED_TRACE(c.places);
        Admission admission(c.places);
        EXPECT_EQ(take_all(admission, false), c.places - c.kept);
        EXPECT_EQ(take_all(admission, true), c.kept);
        // A place given back while the others' are full is the page's.
        admission.give_back();
        EXPECT_EQ(admission.take(false), c.kept == 0);
        EXPECT_EQ(admission.take(true), c.kept > 0);
    }
}

TEST(PageHostAdmission, PlacesTakenAtOnceAreNeverPromisedTwice) {
    constexpr unsigned kPlaces = 5000;
    Admission admission(kPlaces);
    std::atomic<unsigned> taken{0};
    {
        std::vector<std::jthread> takers;
        for (int i = 0; i < 8; ++i) {
            takers.emplace_back([&] {
                for (int n = 0; n < 2000; ++n)
                    taken += admission.take(false);
            });
        }
    }
    EXPECT_EQ(taken.load(), kPlaces - Admission::kPageRoom);
    EXPECT_EQ(take_all(admission, true), Admission::kPageRoom);
}

}  // namespace
}  // namespace gw
