#include "platform/page_host/page_host_admission.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace gw {
namespace {

// A descriptor that names no socket: its place is counted like any other, and only given back.
constexpr int kNoSocket = -1;

// Places taken one after another until none is left for `for_the_page`.
unsigned take_all(Admission& admission, bool for_the_page) {
    unsigned taken = 0;
    while (admission.take(kNoSocket, for_the_page))
        ++taken;
    return taken;
}

// One end of a connected pair of sockets, as the doorway hands the server a client's.
UniqueFd connection_socket() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    ::close(ends[1]);
    return UniqueFd(ends[0]);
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
        EXPECT_EQ(admission.take(kNoSocket, false), c.kept == 0);
        EXPECT_EQ(admission.take(kNoSocket, true), c.kept > 0);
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
                    taken += admission.take(kNoSocket, false);
            });
        }
    }
    EXPECT_EQ(taken.load(), kPlaces - Admission::kPageRoom);
    EXPECT_EQ(take_all(admission, true), Admission::kPageRoom);
}

// The server drops a connection it could not set up without saying so: its place comes back
// once its socket is gone, and only then; a started connection keeps its place until closed.
TEST(PageHostAdmission, APlaceTheServerNeverStartedIsGivenBackOnceItsSocketIsGone) {
    Admission admission(4);  // two places for others, two kept for the page
    UniqueFd started = connection_socket();
    UniqueFd dropped = connection_socket();
    UniqueFd waiting = connection_socket();
    ASSERT_TRUE(started && dropped && waiting);
    ASSERT_TRUE(admission.take(started.get(), false));
    admission.started(started.get());
    ASSERT_TRUE(admission.take(dropped.get(), false));
    EXPECT_FALSE(admission.take(waiting.get(), false));

    dropped = UniqueFd();
    EXPECT_TRUE(admission.take(waiting.get(), false));
    admission.started(waiting.get());
    EXPECT_FALSE(admission.take(connection_socket().get(), false));
    admission.give_back();
    EXPECT_TRUE(admission.take(kNoSocket, false));

    // A dropped descriptor given out again names another socket; one refused at once is
    // given back at once.
    UniqueFd page = connection_socket();
    ASSERT_TRUE(admission.take(page.get(), true));
    UniqueFd refused = connection_socket();
    ASSERT_TRUE(admission.take(refused.get(), true));
    admission.refused(refused.get());
    const int number = page.get();
    page = UniqueFd();
    UniqueFd again = connection_socket();
    ASSERT_EQ(again.get(), number);
    EXPECT_TRUE(admission.take(again.get(), true));
    UniqueFd last = connection_socket();
    EXPECT_TRUE(admission.take(last.get(), true));
    EXPECT_FALSE(admission.take(kNoSocket, true));
}

}  // namespace
}  // namespace gw
