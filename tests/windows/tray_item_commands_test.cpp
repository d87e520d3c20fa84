/*
 * Runs the commands for the status bar and strip item lists and checks what they answer, store,
 * draw and emit. The fixture tests hand their own lists and status items to the command bodies, so
 * the event sink is the one thing they share with the process. A status bar list that differs from
 * the stored one is drawn on the item "main"; a changed strip list is sent as a "strip-items"
 * event instead. A list that cannot be read is answered with an error and leaves the stored one as
 * it was. The last two tests go by command name through the dispatcher and the process's own
 * state.
 */
#include "windows/tray_item_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/command_registry.hpp"
#include "key_order.hpp"
#include "platform/bridge.hpp"
#include "platform/status_item.hpp"
#include "recording_reply.hpp"
#include "windows/tray_item_lists.hpp"
#include "windows/tray_presence.hpp"

namespace gw {
namespace {

using nlohmann::json;

// Keeps the answer in plain members, to be read as soon as a command body returns. Both ways of
// answering ok fill `value` and `text`, and a member left unset shows that the body did not answer
// that way.
struct RecordingReply : Reply {
    std::optional<json> value;
    std::optional<std::string> error;
    std::string text;
    void ok(const json& answer) override {
        value = answer;
        text = answer.dump();
    }
    // The text is kept exactly as written, because parsing it into `value` sorts the keys and
    // would hide the order the writer chose.
    void ok_json_text(const std::string& json_text) override {
        value = json::parse(json_text);
        text = json_text;
    }
    void err(const std::string& message) override { error = message; }
};

class TrayItemCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(status.create({.id = "main", .title = "\u2026"}), std::nullopt);
        // The sink is process-wide and captures this fixture, so TearDown has to take it away
        // before the fixture is destroyed; an event sent later would otherwise write to a dead
        // vector.
        set_event_sink([this](const std::string& name, const std::string& payload_json) {
            events.emplace_back(name, json::parse(payload_json));
        });
    }
    void TearDown() override { set_event_sink(nullptr); }

    RecordingReply set_tray(const json& items) {
        RecordingReply reply;
        set_tray_items_body(items, reply, bar, status);
        return reply;
    }
    RecordingReply set_strip(const json& items) {
        RecordingReply reply;
        set_strip_items_body(items, reply, strip);
        return reply;
    }
    std::string drawn_title() const { return status.find("main")->title; }
    // Goes through the answer's text rather than its value, so the text itself must be valid JSON.
    json strip_answer() { return json::parse(strip_answer_text()); }
    std::string strip_answer_text() {
        RecordingReply reply;
        strip_items_body(reply, strip);
        EXPECT_FALSE(reply.error);
        return reply.text;
    }

    TrayItemList bar;
    TrayItemList strip;
    StatusItems status;
    std::vector<std::pair<std::string, json>> events;
};

// Name, gauge and gauge text are all given, so the drawn title is built from them: "Claude Code",
// the placeholder U+FFFC for the ring, a thin space, then "60%". The plain title is used for the
// tooltip, as there is no tip. "left" and "key" are keys the reader drops.
const json kItems = json::parse(R"([{"title":"Claude Code 60% left","level":60,"pace":0.1,
    "gauges":[{"letter":"S","level":60,"pace":0.1,"mark":40,"text":"60%"}],"name":"Claude Code",
    "left":60,"key":"c","id":"c:main","start":{"target":"claudeCode","label":"Start"}}])");

TEST_F(TrayItemCommands, SameStatusBarListTwiceDrawsOnce) {
    EXPECT_EQ(set_tray(kItems).value, json(nullptr));
    EXPECT_EQ(drawn_title(), "Claude Code \uFFFC\u200960%");
    // Overwrites the drawn title with a marker. A second drawing would replace it with the
    // composed title, so finding it intact proves that the equal list was skipped.
    status.set_look("main", {.title_runs = {std::string("left alone")}});
    EXPECT_EQ(set_tray(kItems).value, json(nullptr));
    EXPECT_EQ(drawn_title(), "left alone");
    EXPECT_EQ(bar.copy()[0].title, "Claude Code 60% left");
}

// The tray is sent the item at each change of it: a new list is one change, made once the
// drawing is whole, so that the tray never shows a label emptied for a moment or writes an icon
// of nothing in between.
TEST_F(TrayItemCommands, EachNewListReachesTheTrayAsOneWholeChange) {
    std::vector<StatusItemState> sent;
    // Copies the whole state at the moment of the change, so a half-made drawing would show up
    // here as an entry of its own.
    status.add_change_listener([&](const std::string& id) { sent.push_back(*status.find(id)); });
    const json other = json::parse(R"([{"title":"Codex 35% left","level":35,"tip":"Codex"}])");
    for (const json& items : {kItems, other, kItems})
        set_tray(items);
    // The third list equals the first but not the one before it, so it is drawn again: only the
    // last stored list counts for the comparison.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].title, "Claude Code \uFFFC\u200960%");
    EXPECT_EQ(sent[0].tooltip, "Claude Code 60% left");
    // Without a name and gauges, the item's own level gives one ring, placed before the full
    // title.
    EXPECT_EQ(sent[1].title, "\uFFFC Codex 35% left");
    EXPECT_EQ(sent[1].tooltip, "Codex");
    EXPECT_EQ(sent[2].title, sent[0].title);
    for (const StatusItemState& state : sent)
        EXPECT_TRUE(state.icon.pixels.empty());
}

TEST_F(TrayItemCommands, BadListRejectsAndKeepsTheDrawnOne) {
    set_tray(kItems);
    // The level 37.5 is not a whole number, which fails the whole list. The checks then cover both
    // halves of the rule: the error names the command and the argument, and neither the stored
    // list nor the drawing moves.
    const auto reply = set_tray(json::parse(R"([{"title":"x","level":37.5}])"));
    ASSERT_TRUE(reply.error);
    EXPECT_NE(reply.error->find("set_tray_items"), std::string::npos);
    EXPECT_NE(reply.error->find("\"items\""), std::string::npos);
    EXPECT_NE(reply.error->find("floating point `37.5`"), std::string::npos);
    EXPECT_FALSE(reply.value);
    EXPECT_EQ(drawn_title(), "Claude Code \uFFFC\u200960%");
    EXPECT_EQ(bar.copy()[0].title, "Claude Code 60% left");
}

TEST_F(TrayItemCommands, OverlongListsAreRefusedAndTheKeptOnesStay) {
    set_tray(kItems);
    set_strip(kItems);
    // The count constructor makes an array of 101 copies of the same valid item, so the length
    // alone can be the reason for the refusal.
    const json too_many(kMaxTrayItems + 1, kItems[0]);
    const auto tray = set_tray(too_many);
    EXPECT_EQ(tray.error, argument_error_text("set_tray_items", "items",
                                              "cannot be read: invalid length 101, expected at "
                                              "most 100 items"));
    const auto strip_reply = set_strip(too_many);
    EXPECT_EQ(strip_reply.error, argument_error_text("set_strip_items", "items",
                                                     "cannot be read: invalid length 101, "
                                                     "expected at most 100 items"));
    EXPECT_EQ(bar.copy().size(), 1u);
    EXPECT_EQ(strip.copy().size(), 1u);
    EXPECT_EQ(drawn_title(), "Claude Code \uFFFC\u200960%");
    EXPECT_EQ(events.size(), 1u) << "only the first strip list was emitted";
}

TEST_F(TrayItemCommands, HiddenStatusItemIsNotDrawnUntilShownAgain) {
    RecordingReply hide;
    // Counts the calls of the callback that chooses the item's place, which is due on showing and
    // not on hiding.
    int probes = 0;
    const auto probe = [&probes] { ++probes; };
    tray_visible_body(false, hide, bar, status, probe);
    EXPECT_EQ(hide.value, json(nullptr));
    EXPECT_FALSE(status.find("main")->visible);
    EXPECT_EQ(probes, 0) << "hiding chooses no place";
    EXPECT_EQ(drawn_title(), "\u2026");

    set_tray(kItems);
    // The new list replaces the ellipsis with an empty title, while the tooltip is already set.
    // Showing the item later composes the title from the stored list, without the list being sent
    // again.
    EXPECT_EQ(drawn_title(), "") << "the composition waits while the item is hidden";
    EXPECT_EQ(status.find("main")->tooltip, "Claude Code 60% left");

    RecordingReply show;
    tray_visible_body(true, show, bar, status, probe);
    EXPECT_EQ(show.value, json(nullptr));
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(status.find("main")->visible);
    EXPECT_EQ(drawn_title(), "Claude Code \uFFFC\u200960%");
}

TEST_F(TrayItemCommands, ShowingBeforeAnyListLeavesTheItemEmpty) {
    RecordingReply show;
    // Drawing the empty list clears the ellipsis set in SetUp, so a shown item does not keep its
    // first title.
    tray_visible_body(true, show, bar, status, [] {});
    EXPECT_EQ(show.value, json(nullptr));
    const auto item = status.find("main");
    EXPECT_EQ(item->title, "");
    EXPECT_EQ(item->tooltip, "");
    EXPECT_EQ(item->icon.pixels.size(), 0u);
}

TEST_F(TrayItemCommands, WithoutTheStatusItemTheListIsStillKept) {
    // Removes "main", so that storing the list and answering must work with nothing to draw on.
    // Both commands still answer null rather than an error.
    status.clear();
    EXPECT_EQ(set_tray(kItems).value, json(nullptr));
    EXPECT_EQ(bar.copy().size(), 1u);
    RecordingReply show;
    int probes = 0;
    tray_visible_body(true, show, bar, status, [&probes] { ++probes; });
    EXPECT_EQ(show.value, json(nullptr));
    EXPECT_FALSE(status.find("main"));
    EXPECT_EQ(probes, 1) << "the place is chosen before the item is looked up";
}

TEST_F(TrayItemCommands, StripItemsBeforeAnyListIsEmpty) {
    EXPECT_EQ(strip_answer(), json::array());
}

TEST_F(TrayItemCommands, StripListIsEmittedOnceWithoutPageOnlyKeys) {
    set_strip(kItems);
    set_strip(kItems);
    // Two equal lists give one event: the second is compared with the stored one and ends there.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "strip-items");
    const json& item = events[0].second.at(0);
    EXPECT_FALSE(item.contains("left"));
    EXPECT_FALSE(item.contains("key"));
    EXPECT_EQ(item["id"], "c:main");
    EXPECT_EQ(item["start"].dump(), R"({"label":"Start","target":"claudeCode"})");
    // The pace is held as a 32-bit float, so the comparison is made at that precision rather than
    // as an exact double.
    EXPECT_FLOAT_EQ(item["pace"].get<double>(), 0.1);
    EXPECT_EQ(strip_answer(), events[0].second);
    // The strip has its own list and leaves the status item alone.
    EXPECT_EQ(drawn_title(), "\u2026");
}

TEST_F(TrayItemCommands, StripItemsAnswerWritesTheFieldsInRecordOrder) {
    using test::keys_in_order;
    // The last four keys, "name" to "start", are written only when they have a value; the second
    // case below expects them to be missing.
    const std::vector<std::string> every_item_key = {"title", "level", "pace", "tip",
                                                     "lead",  "used",  "grey", "gauges",
                                                     "name",  "tail",  "id",   "start"};
    const std::vector<std::string> every_gauge_key = {"letter", "level", "pace",
                                                      "mark",   "text",  "reset"};
    // Keys in reverse order on input, so that only the writer can put them in order.
    const json full = json::parse(R"([{"start":{"target":"codex"},"id":"x:main","tail":"left",
        "name":"Codex","gauges":[{"reset":"in 2h","text":"70%","mark":12.5,"pace":0.5,
        "level":70,"letter":"W"}],"grey":true,"used":true,"lead":"Left:","tip":"Codex",
        "pace":0.5,"level":70,"title":"Codex 70%"}])");
    // Only the required fields: the nullable ones are written as null, the others left out.
    const json bare = json::parse(R"([{"title":"–","gauges":[{"level":1,"letter":""}]}])");
    // Both lists go through the same strip list in turn. They differ, so the second replaces the
    // first and each answer shows the list just set.
    const struct {
        const char* what;
        json items;
        std::vector<std::string> item_keys;
        std::vector<std::string> gauge_keys;
    } cases[] = {
        {"every field", full, every_item_key, every_gauge_key},
        {"required fields",
         bare,
         {"title", "level", "pace", "tip", "lead", "used", "grey", "gauges"},
         {"letter", "level", "pace", "mark"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(set_strip(c.items).error);
        // The ordered type is needed here, since plain json sorts its keys on parsing and the test
        // would then see alphabetical order whatever was written.
        const auto answer = nlohmann::ordered_json::parse(strip_answer_text());
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(keys_in_order(answer[0]), c.item_keys);
        EXPECT_EQ(keys_in_order(answer[0]["gauges"][0]), c.gauge_keys);
    }
}

TEST_F(TrayItemCommands, ChangedStripListIsEmittedAgain) {
    set_strip(kItems);
    set_strip(json::parse(R"([{"title":"–","tip":"Gaugewatch"}])"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second.at(0)["title"], "–");
    EXPECT_EQ(strip_answer().size(), 1u);
}

TEST_F(TrayItemCommands, BadStripListEmitsNothing) {
    // A missing "used" means false, but an explicit null is refused, and the refusal comes before
    // anything is stored or emitted.
    const auto reply = set_strip(json::parse(R"([{"title":"t","used":null}])"));
    ASSERT_TRUE(reply.error);
    EXPECT_NE(reply.error->find("set_strip_items"), std::string::npos);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(strip_answer(), json::array());
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

using nlohmann::json;

// Runs a command by name, as opposed to calling its body directly, and expects the dispatcher to
// take it. An error answer is not a failure here; the caller checks it.
test::Answer call(const std::string& name, const json& args) {
    auto reply = test::RecordingReply::make();
    EXPECT_TRUE(dispatch_command(name, args, reply));
    return reply->wait();
}

// The process's status items and stored lists, for a test that goes through them: it starts with
// no status item, and leaves none behind, nor lists of its own, whatever happens. A list left
// stored would make the same list in a later test an unchanged one, which is never drawn.
class ProcessTrayState {
  public:
    ProcessTrayState() { status_items().clear(); }
    // Puts the saved lists back with callbacks that do nothing, so restoring them neither draws
    // nor emits. The destructor also runs when an ASSERT leaves the test early.
    ~ProcessTrayState() {
        status_items().clear();
        status_bar_items().update(std::move(bar_), [](const TrayItems&) {});
        strip_items_list().update(std::move(strip_), [](const TrayItems&) {});
    }
    // A copy would save and restore the same process state a second time, so copying is ruled out.
    ProcessTrayState(const ProcessTrayState&) = delete;
    ProcessTrayState& operator=(const ProcessTrayState&) = delete;

  private:
    // These initialisers run before the constructor's body, so the lists are saved as they were
    // when the test began.
    TrayItems bar_ = status_bar_items().copy();
    TrayItems strip_ = strip_items_list().copy();
};

TEST(TrayItemCommandsThroughDispatcher, StripListRoundTripsAndBadListsGetTheArgumentError) {
    // Declared first, so that it is destroyed last and restores the state after everything else in
    // the test is gone.
    const ProcessTrayState restored;
    ASSERT_EQ(status_items().create({.id = "main"}), std::nullopt);
    register_tray_item_commands([] {});
    const json items = json::parse(R"([{"title":"Codex 70% left","level":70,"pace":0.1,
        "gauges":[{"letter":"W","level":70,"pace":0.1,"mark":12.5}],"left":70,"key":"x"}])");

    EXPECT_EQ(call("set_strip_items", {{"items", items}}).value, json(nullptr));
    // A missing value becomes a JSON null, whose size is 0, so the next check fails plainly
    // instead of reading an empty optional.
    const json stored = call("strip_items", json::object()).value.value_or(json());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["title"], "Codex 70% left");
    EXPECT_FALSE(stored[0].contains("key"));

    EXPECT_EQ(call("set_tray_items", {{"items", items}}).value, json(nullptr));
    EXPECT_EQ(status_items().find("main")->title, "\uFFFC Codex 70% left");
    // 12.5 has an exact 32-bit form, so it can be compared with ==.
    EXPECT_EQ(status_bar_items().copy()[0].gauges[0].mark, 12.5f);

    const auto refused = call("set_tray_items", {{"items", json::parse(R"([{"level":1}])")}});
    EXPECT_EQ(refused.error, argument_error_text("set_tray_items", "items",
                                                 "cannot be read: missing field `title`"));
    const auto not_list = call("set_strip_items", {{"items", "x"}});
    EXPECT_TRUE(not_list.error);
    // Neither the refused tray list nor the argument that is no list has touched the strip list.
    EXPECT_EQ(call("strip_items", json::object()).value, stored);

    EXPECT_EQ(call("tray_visible", {{"on", false}}).value, json(nullptr));
    EXPECT_FALSE(status_items().find("main")->visible);
    // The text "yes" is not taken for a boolean. The item was hidden just before, so a command
    // that acted on it anyway would show.
    EXPECT_TRUE(call("tray_visible", {{"on", "yes"}}).error);
    EXPECT_FALSE(status_items().find("main")->visible);
}

TEST(TrayItemCommandsThroughDispatcher,
     TrayShownAnswersWhetherTheItemIsOnScreenAndEachChangeIsSent) {
    register_tray_item_commands([] {});
    std::vector<std::string> events;
    set_event_sink([&events](const std::string& name, const std::string& payload) {
        events.push_back(name + " " + payload);
    });
    EXPECT_EQ(call("tray_shown", json::object()).value, json(true)) << "shown until found missing";
    // The same state is set twice on purpose: the event list below holds a single "tray-shown
    // false", as only a change is sent.
    set_main_item_shown(false);
    set_main_item_shown(false);
    EXPECT_EQ(call("tray_shown", json::object()).value, json(false));
    // Also leaves the process-wide state at true, the value with which this test expects to begin.
    set_main_item_shown(true);
    EXPECT_EQ(call("tray_shown", json::object()).value, json(true));
    EXPECT_EQ(events, (std::vector<std::string>{"tray-shown false", "tray-shown true"}));
    // The sink refers to the local `events`, so it must be gone before the test returns.
    set_event_sink(nullptr);
}

}  // namespace
}  // namespace gw
