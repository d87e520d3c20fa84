/*
 * Checks how item lists are read from JSON and written back as text: which input is accepted, the
 * exact message for input that is not, and the fixed form of the output. Most tests pass a list
 * through the reader and compare the written text or the items, so defaults, dropped keys and
 * number formats show up as differences. One bad field refuses the whole list. The last test runs
 * the lists of the shared panel fixture through the same path.
 */
#include "windows/tray_items.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "read_items.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::read_ok;

// Expects the list to be refused and gives the message. An accepted list is recorded as a failure
// and gives an empty text, so that the caller's comparison still runs.
std::string read_error(const json& items) {
    auto read = deserialize_tray_items(items);
    if (auto* error = std::get_if<TrayItemsError>(&read)) return error->message;
    ADD_FAILURE() << "accepted " << items.dump();
    return {};
}

// Reads and writes in one step, for input that must be valid. The result is the writer's raw text,
// so comparisons also cover key order and null fields.
std::string round_trip(const char* text) {
    return tray_items_to_json(read_ok(json::parse(text)));
}

TEST(TrayItems, TitleOnlyItemIsWrittenWithEveryDefault) {
    EXPECT_EQ(round_trip(R"([{"title":"Claude Code 60% left"}])"),
              R"([{"title":"Claude Code 60% left","level":null,"pace":null,"tip":null,)"
              R"("lead":null,"used":false,"grey":false,"gauges":[]}])");
}

TEST(TrayItems, FullItemKeepsFieldOrderAndDropsUnknownKeys) {
    const char* input = R"([{"key":"c","left":60,"start":{"target":"claudeCode","label":"Start",
        "kind":"busy"},"id":"c:main","tail":"left","name":"Claude Code","gauges":[{"reset":"14:00",
        "text":"60%","mark":42,"pace":-0.25,"level":60,"letter":"S"}],"grey":true,"used":true,
        "lead":"","tip":"tip","pace":0.5,"level":60,"title":"Claude Code 60% left"}])";
    // The item and gauge keys come back in the writer's own order, although the input has them
    // reversed. "start" is passed on whole, even with "kind" inside, but with its keys sorted. The
    // empty "lead" stays an empty string and does not turn into null.
    EXPECT_EQ(round_trip(input),
              R"([{"title":"Claude Code 60% left","level":60,"pace":0.5,"tip":"tip","lead":"",)"
              R"("used":true,"grey":true,"gauges":[{"letter":"S","level":60,"pace":-0.25,)"
              R"("mark":42,"text":"60%","reset":"14:00"}],"name":"Claude Code","tail":"left",)"
              R"("id":"c:main","start":{"kind":"busy","label":"Start","target":"claudeCode"}}])");
}

TEST(TrayItems, GaugeOptionalFields) {
    // A gauge without a pace and one with a null mark are written alike, as null. "text" and
    // "reset" are left out when absent.
    EXPECT_EQ(round_trip(R"([{"title":"t","gauges":[{"letter":"W","level":80,"mark":null}]}])"),
              R"([{"title":"t","level":null,"pace":null,"tip":null,"lead":null,"used":false,)"
              R"("grey":false,"gauges":[{"letter":"W","level":80,"pace":null,"mark":null}]}])");
}

TEST(TrayItems, NullOptionalsCountAsAbsent) {
    // Covers both kinds of optional field: those written as null and those left out of the output.
    EXPECT_EQ(round_trip(R"([{"title":"t","start":null,"name":null,"id":null,"tail":null,)"
                         R"("level":null,"tip":null}])"),
              round_trip(R"([{"title":"t"}])"));
}

TEST(TrayItems, FloatsAreWrittenAsShortestThirtyTwoBitText) {
    struct Case {
        const char* pace;
        const char* written;
    };
    // 0.6666666666666666 is rounded to the nearest 32-bit value, for which seven digits are
    // enough. 1e300 is beyond the 32-bit range, and JSON has no infinity, so it is written as
    // null.
    for (const Case& c : {Case{"0.1", "0.1"}, Case{"0.6666666666666666", "0.6666667"},
                          Case{"-1", "-1"}, Case{"1e300", "null"}, Case{"3", "3"}}) {
        const std::string input = std::string(R"([{"title":"t","pace":)") + c.pace + "}]";
        // Parsing keeps whole numbers and floats apart, so "-1" here also proves that the writer
        // added no ".0"; "-1.0" would be dumped with it.
        const json written = json::parse(round_trip(input.c_str()));
        EXPECT_EQ(written[0]["pace"].dump(), c.written) << c.pace;
    }
}

// The reader's limit is that of an 8-bit number, 0 to 255, not that of a percentage. Code that
// uses a level must expect values above 100.
TEST(TrayItems, LevelAbove100IsAcceptedAsSent) {
    const auto items = read_ok(json::parse(R"([{"title":"t","level":150,
        "gauges":[{"letter":"S","level":255}]}])"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].level, 150);
    EXPECT_EQ(items[0].gauges[0].level, 255);
}

TEST(TrayItems, ReadingRulesRejectTheWholeList) {
    struct Case {
        const char* items;
        const char* message;
    };
    // The first case has a good item before the bad one, so no partial list comes back. The levels
    // show two separate rules: 37.0 and 2e1 are refused as floats although their values are whole,
    // while 256 and -1 are integers outside the range.
    const Case cases[] = {
        {R"([{"title":"ok"},{"title":"t","level":37.5}])",
         "invalid type: floating point `37.5`, expected an 8-bit unsigned integer"},
        {R"([{"title":"t","level":37.0}])",
         "invalid type: floating point `37.0`, expected an 8-bit unsigned integer"},
        {R"([{"title":"t","level":256}])",
         "invalid value: integer `256`, expected an 8-bit unsigned integer"},
        {R"([{"title":"t","level":-1}])",
         "invalid value: integer `-1`, expected an 8-bit unsigned integer"},
        {R"([{"title":"t","gauges":[{"letter":"S","level":2e1}]}])",
         "invalid type: floating point `20.0`, expected an 8-bit unsigned integer"},
        {R"([{"title":"t","used":null}])", "invalid type: null, expected a boolean"},
        {R"([{"title":"t","grey":1}])", "invalid type: integer `1`, expected a boolean"},
        {R"([{"title":"t","gauges":null}])", "invalid type: null, expected a sequence"},
        {R"([{"title":"t","gauges":[{"level":3}]}])", "missing field `letter`"},
        {R"([{"title":"t","gauges":[{"letter":"S"}]}])", "missing field `level`"},
        {R"([{"level":3}])", "missing field `title`"},
        {R"([{"title":null}])", "invalid type: null, expected a string"},
        {R"([{"title":"t","pace":"fast"}])",
         R"(invalid type: string "fast", expected a 32-bit float)"},
        {R"([{"title":"t","tip":5}])", "invalid type: integer `5`, expected a string"},
        {R"(["t"])", R"(invalid type: string "t", expected struct TrayItem)"},
        {R"({"title":"t"})", "invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_error(json::parse(c.items)), c.message) << c.items;
}

// Lists as long as the bounds are read; one item or one gauge more refuses the whole list.
TEST(TrayItems, ListsAreBoundedToWhatTheBarAndStripCanShow) {
    // The unsigned literal gives the number type that the parser also gives to whole numbers that
    // are not negative.
    const json gauge = {{"letter", "S"}, {"level", 50u}};
    const json full_item = {{"title", "t"}, {"gauges", json(kMaxGaugesPerItem, gauge)}};
    const json full_list(kMaxTrayItems, full_item);
    const TrayItems read = read_ok(full_list);
    ASSERT_EQ(read.size(), kMaxTrayItems);
    EXPECT_EQ(read.back().gauges.size(), kMaxGaugesPerItem);

    json too_many_items = full_list;
    too_many_items.push_back({{"title", "t"}});
    EXPECT_EQ(read_error(too_many_items), "invalid length 101, expected at most 100 items");
    // The message names the real length, 20000, and not merely the first one past the bound.
    EXPECT_EQ(read_error(json(20000, {{"title", "t"}})),
              "invalid length 20000, expected at most 100 items");

    json too_many_gauges = full_list;
    // The fifth gauge goes into the last item, so the bound must hold for an item that follows 99
    // good ones.
    too_many_gauges.back()["gauges"].push_back(gauge);
    EXPECT_EQ(read_error(too_many_gauges), "invalid length 5, expected at most 4 gauges");
}

TEST(TrayItems, EqualityComparesEveryField) {
    const auto base = read_ok(json::parse(R"([{"title":"t","gauges":[{"letter":"S","level":5,
        "pace":0.1}],"start":{"a":1}}])"));
    // The order of keys and the unknown "left" make no difference, since the items are compared
    // after reading.
    EXPECT_EQ(base, read_ok(json::parse(R"([{"title":"t","start":{"a":1},
        "gauges":[{"pace":0.1,"level":5,"letter":"S"}],"left":99}])")));
    EXPECT_NE(base, read_ok(json::parse(R"([{"title":"t","gauges":[{"letter":"S","level":5,
        "pace":0.2}],"start":{"a":1}}])")));
    // Only a value inside "start" differs, so its content takes part in the comparison. The list
    // above differs only in the pace of a gauge.
    EXPECT_NE(base, read_ok(json::parse(R"([{"title":"t","gauges":[{"letter":"S","level":5,
        "pace":0.1}],"start":{"a":2}}])")));
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

// The panel page's own item lists (kept in sync with the page by its test of the same fixture):
// the decoder accepts every one, and writes each number back as the same 32-bit value.
TEST(TrayItems, AcceptsTheListsThePanelSends) {
    std::ifstream file(GW_FIXTURES_DIR "/panel/tray-items.json");
    ASSERT_TRUE(file) << "fixture missing";
    const json cases = json::parse(file);
    // An empty fixture would skip the loop and let the test pass without checking a single list.
    ASSERT_FALSE(cases.empty());
    for (const json& entry : cases) {
        for (const char* kind : {"tray", "strip"}) {
            const json& sent = entry.at(kind);
            const TrayItems items = read_ok(sent);
            ASSERT_EQ(items.size(), sent.size()) << entry["name"] << " " << kind;
            const json written = json::parse(tray_items_to_json(items));
            for (std::size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(written[i]["title"], sent[i]["title"]);
                EXPECT_FALSE(written[i].contains("left"));
                EXPECT_FALSE(written[i].contains("key"));
                // Reading a missing key of a const json with [] is undefined, so each item in the
                // fixture must have "pace", if only as null.
                if (sent[i]["pace"].is_number()) {
                    // Both sides are compared as 32-bit floats: the page sends doubles, and the
                    // writer gives the shortest text for the narrower value.
                    EXPECT_EQ(written[i]["pace"].get<float>(), sent[i]["pace"].get<float>());
                }
                // A list without "gauges" counts as an empty one here, because the writer puts out
                // the key in either case.
                ASSERT_EQ(written[i]["gauges"].size(),
                          sent[i].value("gauges", json::array()).size());
            }
        }
    }
}

}  // namespace
}  // namespace gw
