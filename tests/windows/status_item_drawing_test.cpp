/*
 * Checks the way from a list of tray items, given as JSON, to the title, rings and tooltip that
 * one status item shows. Some tests try the pieces: splitting a list into title segments, drawing
 * its gauges as ring images, and joining both into title runs. The fixture tests render whole
 * lists into the status item "main" and read its state back, where a ring stands as U+FFFC in the
 * plain title.
 */
#include "windows/status_item_drawing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "read_items.hpp"
#include "windows/gauge_raster.hpp"

namespace gw {
namespace {

using nlohmann::json;

// json::parse throws on malformed text, so a typing slip in a case ends the test instead of
// passing as an empty list.
TrayItems items_of(const char* text) {
    return test::read_ok(json::parse(text));
}

// The thin space between a ring and its percentage, named so that it can be told from the ordinary
// spaces around it.
const std::string kThin = "\u2009";

// The segments spelled out: a text in quotes, a ring as @item.ring, the separator as |.
std::string spelled(const std::vector<TitleSegment>& segments) {
    std::string out;
    for (const TitleSegment& segment : segments) {
        if (!out.empty()) out += ' ';
        switch (segment.kind) {
            case TitleSegment::Kind::text:
                out += "'" + segment.text + "'";
                break;
            case TitleSegment::Kind::ring:
                out += "@" + std::to_string(segment.item) + "." + std::to_string(segment.ring);
                break;
            case TitleSegment::Kind::separator:
                out += "|";
                break;
        }
    }
    return out;
}

TEST(TitleSegments, EachItemFormGivesItsRingsAndTexts) {
    // Texts beside the rings need a name on the item and a text on each gauge. In the fifth case
    // the second gauge has none, so name and tail are dropped and the whole title follows the last
    // ring.
    const struct {
        const char* name;
        const char* items;
        std::string segments;
    } cases[] = {
        {"one item without gauges", R"([{"title":"Codex 70%","level":70}])", "@0.0 ' Codex 70%'"},
        {"two items without gauges", R"([{"title":"A 1%"},{"title":"B 2%"}])",
         "@0.0 ' A 1%' '  ' | '  ' @1.0 ' B 2%'"},
        {"named form with a tail",
         R"([{"title":"Claude Code 60% left","name":"Claude Code","tail":"left","gauges":[
             {"letter":"S","level":60,"text":"60%"},{"letter":"W","level":80,"text":"80%"}]}])",
         "'Claude Code ' @0.0 '" + kThin + "60%' ' ' @0.1 '" + kThin + "80%' ' left'"},
        {"named form, empty tail left out",
         R"([{"title":"t","name":"N","tail":"","gauges":[{"letter":"S","level":1,"text":"1%"}]}])",
         "'N ' @0.0 '" + kThin + "1%'"},
        {"a gauge without text falls back to the title",
         R"([{"title":"Claude Code 60% left","name":"Claude Code","tail":"left","gauges":[
             {"letter":"S","level":60,"text":"60%"},{"letter":"W","level":80}]}])",
         "@0.0 '" + kThin + "' @0.1 ' Claude Code 60% left'"},
        {"gauges with texts but no name", R"([{"title":"t","gauges":[
             {"letter":"S","level":60,"text":"60%"}]}])",
         "@0.0 ' t'"},
        {"an empty list", "[]", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spelled(title_segments(items_of(c.items))), c.segments) << c.name;
}

TEST(ItemRings, GaugesTakeTheItemsModeAndAnItemWithoutGaugesHasOneRing) {
    // Used and grey come from the item and reach both gauges, but pace does not: the second gauge
    // is drawn without one although its item says 0.9. Item b has no gauges, so its own 75 and
    // -0.3 make its one ring.
    const auto rings = item_rings(items_of(R"([
        {"title":"a","level":10,"pace":0.9,"used":true,"grey":true,
         "gauges":[{"letter":"S","level":40,"pace":0.2,"mark":30},{"letter":"","level":90}]},
        {"title":"b","level":75,"pace":-0.3}])"));
    ASSERT_EQ(rings.size(), 2u);
    ASSERT_EQ(rings[0].size(), 2u);
    EXPECT_EQ(rings[0][0].image, draw_gauge(40, 0.2f, true, true, 30.0f));
    EXPECT_EQ(rings[0][0].letter, "S");
    EXPECT_EQ(rings[0][1].image, draw_gauge(90, std::nullopt, true, true, std::nullopt));
    EXPECT_EQ(rings[0][1].letter, "");
    ASSERT_EQ(rings[1].size(), 1u);
    EXPECT_EQ(rings[1][0].image, draw_gauge(75, -0.3f, false, false, std::nullopt));
    EXPECT_EQ(rings[1][0].letter, "");
}

class RenderTrayItems : public ::testing::Test {
  protected:
    // Starts with an icon, a title and a tooltip, so the tests can see that rendering replaces
    // them. create answers nullopt when it succeeds.
    void SetUp() override {
        ASSERT_EQ(status.create(
                      {.id = "main",
                       .icon = draw_gauge(std::nullopt, std::nullopt, false, false, std::nullopt),
                       .title = "\u2026",
                       .tooltip = "Gaugewatch"}),
                  std::nullopt);
    }
    // Returns a copy, so a state taken before another render keeps the old values.
    StatusItemState drawn() const { return *status.find("main"); }

    StatusItems status;
};

TEST_F(RenderTrayItems, DrawsRingsAndTextsAsOneTitleAndTheTooltipFromTips) {
    // The gauge has no text, so the item's title follows its ring. The first lead opens the title
    // with a space added; the second item's lead is left out, and its title serves as its tooltip
    // line for want of a tip.
    render_tray_items(status, "main", items_of(R"([
        {"title":"Claude Code 60%","level":60,"pace":0.1,"tip":"Claude Code: 60% left",
         "lead":"Left:","gauges":[{"letter":"S","level":60,"pace":0.1}]},
        {"title":"Codex 70%","level":70,"lead":"ignored"}])"));
    const auto state = drawn();
    EXPECT_TRUE(state.icon.pixels.empty());
    EXPECT_EQ(state.tooltip, "Claude Code: 60% left\nCodex 70%");
    // Neighbouring texts are merged: the first title, the separator and its spaces become one run,
    // which leaves text, ring, text, ring, text.
    ASSERT_EQ(state.title_runs.size(), 5u);
    EXPECT_EQ(std::get<std::string>(state.title_runs[0]), "Left: ");
    EXPECT_EQ(std::get<TitleImage>(state.title_runs[1]),
              (TitleImage{draw_gauge(60, 0.1f, false, false, std::nullopt), "S"}));
    EXPECT_EQ(std::get<std::string>(state.title_runs[2]), " Claude Code 60%  \u2502  ");
    EXPECT_EQ(std::get<TitleImage>(state.title_runs[3]),
              (TitleImage{draw_gauge(70, std::nullopt, false, false, std::nullopt), ""}));
    EXPECT_EQ(std::get<std::string>(state.title_runs[4]), " Codex 70%");
    EXPECT_EQ(state.title, "Left: \uFFFC Claude Code 60%  \u2502  \uFFFC Codex 70%");
}

TEST_F(RenderTrayItems, ANewListReplacesEverythingOfTheOldOne) {
    render_tray_items(status, "main", items_of(R"([{"title":"a","tip":"first"},{"title":"b"}])"));
    render_tray_items(status, "main", items_of(R"([{"title":"c"}])"));
    EXPECT_EQ(drawn().title, "\uFFFC c");
    EXPECT_EQ(drawn().tooltip, "c");

    render_tray_items(status, "main", {});
    const auto state = drawn();
    EXPECT_TRUE(state.icon.pixels.empty());
    EXPECT_EQ(state.title, "");
    EXPECT_TRUE(state.title_runs.empty());
    EXPECT_EQ(state.tooltip, "");
}

TEST_F(RenderTrayItems, HiddenItemGetsNoTitle) {
    status.set_visible("main", false);
    render_tray_items(status, "main", items_of(R"([{"title":"a"}])"));
    EXPECT_EQ(drawn().title, "");
    EXPECT_EQ(drawn().tooltip, "a");
}

TEST(StatusTitleRuns, RingThatDoesNotExistIsSkipped) {
    // There is one item with one ring. Ring 0.1 is past that item's rings and 3.0 past the items;
    // both are passed over, and the texts around them join into one run.
    const auto runs = status_title_runs(
        {{TitleImage{}}},
        {TitleSegment::of_ring(0, 0), TitleSegment::of_text(" a"), TitleSegment::of_ring(0, 1),
         TitleSegment::of_ring(3, 0), TitleSegment::of_text(" b")},
        "");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(std::get<std::string>(runs[1]), " a b");
}

// The lists the panel page sends for known snapshots (the fixture its own test keeps) draw as
// the page means them.
TEST_F(RenderTrayItems, DrawsTheListsThePanelSends) {
    std::ifstream file(GW_FIXTURES_DIR "/panel/tray-items.json");
    ASSERT_TRUE(file) << "fixture missing";
    std::map<std::string, std::string> titles;
    for (const json& entry : json::parse(file)) {
        // The same status item takes each list in turn, so a title is right only if nothing of the
        // list before it remains.
        render_tray_items(status, "main", test::read_ok(entry.at("tray")));
        titles[entry.at("name")] = drawn().title;
    }
    EXPECT_EQ(titles.at("sample"),
              "Claude Code \uFFFC" + kThin + "70% \uFFFC" + kThin + "37% left");
    EXPECT_EQ(titles.at("no snapshot"), "\uFFFC \u2013");
    EXPECT_EQ(titles.at("full, bar and meter chosen, mixed modes"),
              "Claude Code \u00B7 me@\u2026 \uFFFC" + kThin + "65% left \uFFFC" + kThin +
                  "52% left  \u2502  ChatGPT \uFFFC" + kThin + "100% used \uFFFC" + kThin +
                  "35% used  \u2502  Grok \uFFFC" + kThin + "80% left");
}

}  // namespace
}  // namespace gw
