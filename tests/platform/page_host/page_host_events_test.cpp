#include "platform/page_host/page_host_events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gw {
namespace {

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

// What one poll of a stream gave: the frame, "asleep" or "ended".
std::string poll_once(EventStreams::Stream& stream) {
    std::string frame;
    switch (stream.poll(
        frame, [] {}, [] {})) {
        case EventStreams::Stream::Poll::frame:
            return frame;
        case EventStreams::Stream::Poll::asleep:
            return "asleep";
        case EventStreams::Stream::Poll::ended:
            return "ended";
    }
    return "?";
}

TEST(EventStreams, EveryOpenStreamGetsEveryEventInOrder) {
    EventStreams streams;
    auto first = streams.open();
    auto second = streams.open();
    streams.publish("one", "1");
    streams.publish("two", "2");
    streams.keep_alive();
    for (const auto& stream : {first, second}) {
        EXPECT_EQ(poll_once(*stream), event_frame("one", "1"));
        EXPECT_EQ(poll_once(*stream), event_frame("two", "2"));
        EXPECT_EQ(poll_once(*stream), ": keep-alive\n\n");
        EXPECT_EQ(poll_once(*stream), "asleep");
    }
    // A stream opened later sees only what comes after it.
    auto late = streams.open();
    EXPECT_EQ(poll_once(*late), "asleep");
}

TEST(EventStreams, AnEventForOnePageReachesOnlyThatPagesStreams) {
    EventStreams streams;
    auto desk = streams.open("desk");
    auto panel = streams.open("main");
    auto strip = streams.open("strip");
    streams.publish_to("desk", "desk-scene", "{}");
    streams.publish("theme", R"("dark")");
    EXPECT_EQ(poll_once(*desk), event_frame("desk-scene", "{}"));
    for (const auto& stream : {desk, panel, strip}) {
        EXPECT_EQ(poll_once(*stream), event_frame("theme", R"("dark")"));
        EXPECT_EQ(poll_once(*stream), "asleep");
    }
}

TEST(EventStreams, ASleepingReaderIsWokenOnceByTheNextFrameOrTheEnd) {
    EventStreams streams;
    auto stream = streams.open();
    std::string frame;
    int slept = 0;
    int woken = 0;
    ASSERT_EQ(stream->poll(
                  frame, [&] { ++slept; }, [&] { ++woken; }),
              EventStreams::Stream::Poll::asleep);
    EXPECT_EQ(slept, 1);
    EXPECT_EQ(woken, 0);
    streams.publish("one", "1");
    streams.publish("two", "2");
    EXPECT_EQ(woken, 1);  // a wake is spent by the first frame
    EXPECT_EQ(poll_once(*stream), event_frame("one", "1"));
    EXPECT_EQ(poll_once(*stream), event_frame("two", "2"));

    ASSERT_EQ(stream->poll(
                  frame, [] {}, [&] { ++woken; }),
              EventStreams::Stream::Poll::asleep);
    streams.close_all();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(poll_once(*stream), "ended");
}

TEST(EventStreams, ClosingEndsStreamsNowAndLater) {
    EventStreams streams;
    auto open = streams.open();
    streams.publish("lost", "1");
    streams.close_all();
    EXPECT_EQ(poll_once(*open), "ended");
    EXPECT_EQ(poll_once(*streams.open()), "ended");
}

// Far behind in frames (many small events) or in bytes (a few large ones); one event less is
// still kept.
TEST(EventStreams, APageFarBehindLosesItsStreamAndNoOtherDoes) {
    const struct {
        std::size_t too_many;
        std::size_t payload_bytes;
    } cases[] = {
        {EventStreams::kMaxQueuedFrames + 1, 1},
        {EventStreams::kMaxQueuedBytes / (900 << 10) + 1, 900 << 10},
    };
    for (const auto& c : cases) {
        const std::string payload(c.payload_bytes, '1');
        for (const std::size_t events : {c.too_many - 1, c.too_many}) {
            SCOPED_TRACE(std::to_string(events) + " events of " + std::to_string(c.payload_bytes) +
                         " bytes");
            EventStreams streams;
            auto slow = streams.open();
            auto fast = streams.open();
            for (std::size_t i = 0; i < events; ++i) {
                streams.publish("tick", payload);
                while (poll_once(*fast) != "asleep") {  // the fast page keeps up
                }
            }
            EXPECT_EQ(poll_once(*slow) == "ended", events == c.too_many);
            EXPECT_EQ(poll_once(*fast), "asleep");
        }
    }
}

}  // namespace
}  // namespace gw
