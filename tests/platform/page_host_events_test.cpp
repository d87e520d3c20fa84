#include "platform/page_host_events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gw {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

TEST(EventFrames, NamesAndOneLineData) {
    EXPECT_EQ(event_frame("strip-items", json::parse(R"({"a":[1,2.5,"x\ny"]})")),
              "event: strip-items\ndata: {\"a\":[1,2.5,\"x\\ny\"]}\n\n");
    EXPECT_EQ(event_frame("refit", nullptr), "event: refit\ndata: null\n\n");
    // Bytes that are not UTF-8 cannot break the stream.
    EXPECT_EQ(event_frame("e", std::string("a\xff")), "event: e\ndata: \"a\xef\xbf\xbd\"\n\n");

    for (const char* name : {"snapshot", "strip-order", "a_b:c.d/e", "X9"}) {
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    }
    for (const char* name : {"", "a b", "a\nb", "a\rb", "é", "a;b"}) {
        EXPECT_FALSE(is_valid_event_name(name)) << name;
    }
}

TEST(EventStreams, EveryOpenStreamGetsEveryEventInOrder) {
    EventStreams streams;
    auto first = streams.open();
    auto second = streams.open();
    streams.publish("one", 1);
    streams.publish("two", 2);
    for (const auto& stream : {first, second}) {
        EXPECT_EQ(stream->next(milliseconds(0)), event_frame("one", 1));
        EXPECT_EQ(stream->next(milliseconds(0)), event_frame("two", 2));
        EXPECT_EQ(stream->next(milliseconds(0)), ": keep-alive\n\n");
    }
    // A stream opened later sees only what comes after it.
    auto late = streams.open();
    EXPECT_EQ(late->next(milliseconds(0)), ": keep-alive\n\n");
}

TEST(EventStreams, ClosingEndsStreamsNowAndLater) {
    EventStreams streams;
    auto open = streams.open();
    streams.publish("lost", 1);
    streams.close_all();
    EXPECT_EQ(open->next(milliseconds(0)), std::nullopt);
    EXPECT_EQ(streams.open()->next(milliseconds(0)), std::nullopt);
}

TEST(EventStreams, APageFarBehindLosesItsStreamAndNoOtherDoes) {
    EventStreams streams;
    auto slow = streams.open();
    auto fast = streams.open();
    for (std::size_t i = 0; i <= EventStreams::kMaxQueuedFrames; ++i) {
        streams.publish("tick", i);
        if (i % 2 == 0) {
            // the fast page keeps up
            while (fast->next(milliseconds(0)) != ": keep-alive\n\n") {
            }
        }
    }
    EXPECT_EQ(slow->next(milliseconds(0)), std::nullopt);
    EXPECT_TRUE(fast->next(milliseconds(0)).has_value());
}

}  // namespace
}  // namespace gw
