#include "platform/page_host_events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gw {
namespace {

using std::chrono::milliseconds;

TEST(EventFrames, CarryTheJsonTextAsItStands) {
    // Keys keep the order they were written in; nothing is re-encoded.
    EXPECT_EQ(event_frame("snapshot", R"({"at":1,"antigravity":null,"demo":false})"),
              "event: snapshot\ndata: {\"at\":1,\"antigravity\":null,\"demo\":false}\n\n");
    EXPECT_EQ(event_frame("refit", "null"), "event: refit\ndata: null\n\n");
    // An escaped line break inside a string is no line break of the frame.
    EXPECT_EQ(event_frame("e", R"(["x\ny"])"), "event: e\ndata: [\"x\\ny\"]\n\n");
}

TEST(EventFrames, ALineBreakInTheTextStartsAnotherDataLine) {
    // Without this, a line of the payload could end the frame early or pose as a field.
    for (const char* text : {"{\"a\":1,\nevent: x\n\"b\":2}", "{\"a\":1,\r\nevent: x\r\"b\":2}"}) {
        EXPECT_EQ(event_frame("e", text),
                  "event: e\ndata: {\"a\":1,\ndata: event: x\ndata: \"b\":2}\n\n")
            << text;
    }
}

TEST(EventFrames, NamesAreKeptToSafeCharacters) {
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
    streams.publish("one", "1");
    streams.publish("two", "2");
    for (const auto& stream : {first, second}) {
        EXPECT_EQ(stream->next(milliseconds(0)), event_frame("one", "1"));
        EXPECT_EQ(stream->next(milliseconds(0)), event_frame("two", "2"));
        EXPECT_EQ(stream->next(milliseconds(0)), ": keep-alive\n\n");
    }
    // A stream opened later sees only what comes after it.
    auto late = streams.open();
    EXPECT_EQ(late->next(milliseconds(0)), ": keep-alive\n\n");
}

TEST(EventStreams, ClosingEndsStreamsNowAndLater) {
    EventStreams streams;
    auto open = streams.open();
    streams.publish("lost", "1");
    streams.close_all();
    EXPECT_EQ(open->next(milliseconds(0)), std::nullopt);
    EXPECT_EQ(streams.open()->next(milliseconds(0)), std::nullopt);
}

TEST(EventStreams, APageFarBehindLosesItsStreamAndNoOtherDoes) {
    EventStreams streams;
    auto slow = streams.open();
    auto fast = streams.open();
    for (std::size_t i = 0; i <= EventStreams::kMaxQueuedFrames; ++i) {
        streams.publish("tick", std::to_string(i));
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
