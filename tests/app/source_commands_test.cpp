/*
 * Sends the source commands through the dispatcher and checks the answer together with its side
 * effects: settings.json, the schedule records, the refresh count, the requests for a Claude read
 * and the opened applications. The fixture owns those records and counters and hands them to
 * register_source_commands as callbacks. Schedule records start out filled, so both a reset and a
 * change to the wrong source can be seen. Refused or failed calls must leave files and schedules
 * as they were.
 */
#include "app/source_commands.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatcher.hpp"
#include "base/files.hpp"
#include "core/command_registry.hpp"
#include "core_app_fakes.hpp"
#include "key_order.hpp"
#include "providers/github_app/github_login.hpp"
#include "recording_reply.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A schedule record with something in every field, so that a reset or a forced read shows.
SourceState busy_state() {
    SourceState state;
    state.error = "grok: request failed";
    // A present but fixed time is enough, since the checks ask only whether a time is there.
    state.last_attempt = Instant{};
    state.last_good_at = 1700000000000;
    state.last_good = json{{"periodEnd", 1}};
    state.failures = 3;
    state.skip = true;
    return state;
}

class SourceCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Records of sources that a command does not name are filled too, which lets untouched()
        // catch a change to a neighbour.
        for (auto& guarded : states)
            guarded.state = busy_state();
        // The handlers reach into this fixture through the captured pointer, so they are bound
        // again for each test.
        register_source_commands({
            .source_state = [this](SourceId id) -> GuardedSourceState& {
                return states[index_of(id)];
            },
            .request_claude_read = [this] { ++claude_read_requests; },
            .cards = [this] { return cards; },
            .detect_all =
                [this] {
                    ++detections;
                    return detected;
                },
            .kick_refresh = [this] { ++kicks; },
            .opener = &opener,
        });
    }

    test::Answer call(const std::string& name, const json& args = json::object()) {
        auto reply = test::RecordingReply::make();
        // The return value says only that the name was accepted; the result or error arrives
        // through the reply.
        EXPECT_TRUE(dispatch_command(name, args, reply));
        return reply->wait();
    }
    test::Answer set_visibility(const std::string& id, const std::string& visibility) {
        return call("provider_visibility_set", {{"id", id}, {"visibility", visibility}});
    }

    fs::path settings_path() const { return home.data_dir() / "settings.json"; }
    std::optional<std::string> settings_text() const { return read_file(settings_path()); }
    // An ASSERT in a helper leaves the helper only, so the test itself goes on after a failed
    // write, with the failure recorded.
    void write_settings(const std::string& text) const {
        // The write needs its folder to exist, and a test may have removed the data folder just
        // before.
        fs::create_directories(home.data_dir());
        ASSERT_FALSE(write_file_atomic(settings_path(), text));
    }

    const SourceState& state(SourceId id) const { return states[index_of(id)].state; }
    // The record was left exactly as SetUp made it.
    bool untouched(SourceId id) const {
        // busy_state leaves force at its default, so a requested read shows up as a difference
        // here.
        const SourceState& s = state(id);
        const SourceState busy = busy_state();
        return s.error == busy.error && s.last_good == busy.last_good &&
               s.failures == busy.failures && s.skip == busy.skip && s.force == busy.force &&
               s.last_attempt.has_value();
    }
    // last_good_at takes no part, because forgetting a schedule leaves that time in place, as the
    // first Grok test checks.
    static bool cleared(const SourceState& s) {
        return !s.error && !s.last_good && !s.last_attempt && s.failures == 0 && !s.skip &&
               !s.force;
    }

    test::TempHome home;
    std::array<GuardedSourceState, kSourceCount> states;
    std::vector<ProviderCard> cards;
    test::RecordingOpener opener;
    // Atomic counters may be raised by a command that runs on another thread than the test.
    std::atomic<int> claude_read_requests = 0;
    std::atomic<int> detections = 0;
    DetectionFlags detected;
    std::atomic<int> kicks = 0;
};

TEST_F(SourceCommands, HidingGrokByItsShortLabelWritesBothKeysAndForgetsItsSchedule) {
    // The label "g" is resolved to "grok" before anything is stored, so the answer and the file
    // carry the full name.
    EXPECT_EQ(set_visibility("g", "hide").value, json({{"grok", "hide"}}));
    // Grok has a boolean key at the top level besides its entry under "providers"; both must
    // change together. The sources in the other tests get the entry alone.
    EXPECT_EQ(settings_text(), R"({"grok":false,"providers":{"grok":"hide"}})");
    EXPECT_TRUE(cleared(state(SourceId::grok)));
    EXPECT_EQ(state(SourceId::grok).last_good_at, 1700000000000);  // meaningless without a reading
    EXPECT_EQ(kicks, 1);

    EXPECT_EQ(set_visibility("grok", "show").value, json({{"grok", "show"}}));
    EXPECT_EQ(settings_text(), R"({"grok":true,"providers":{"grok":"show"}})");
    // The hide before this had cleared the record, so force was set by "show".
    EXPECT_TRUE(state(SourceId::grok).force);
    EXPECT_EQ(kicks, 2);
}

TEST_F(SourceCommands, VisibilityRewriteKeepsEveryOtherKeyInSortedCompactForm) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // Each case gives the file before and the exact text after kiro is set to "auto". Content that
    // is not an object counts as empty, and so does a "providers" value of another type. The
    // number case guards against a detour through double: 18446744073709551615 is the largest
    // unsigned 64-bit value and would be rounded, while 1.0 must not turn into 1.
    const Case cases[] = {
        {"no file", std::nullopt, R"({"providers":{"kiro":"auto"}})"},
        {"a list", "[1,2]", R"({"providers":{"kiro":"auto"}})"},
        {"nested keys sorted", R"({"zeta":1,"alpha":{"b":2,"a":1}})",
         R"({"alpha":{"a":1,"b":2},"providers":{"kiro":"auto"},"zeta":1})"},
        {"every leading BOM dropped", bom + bom + R"( {"x":true})",
         R"({"providers":{"kiro":"auto"},"x":true})"},
        {"providers not an object", R"({"providers":"all","theme":"dark"})",
         R"({"providers":{"kiro":"auto"},"theme":"dark"})"},
        {"other sources kept", R"({"providers":{"x":"1","codex":"hide","kiro":"hide"}})",
         R"({"providers":{"codex":"hide","kiro":"auto","x":"1"}})"},
        {"numbers keep their kind", R"({"size":300,"scale":1.0,"big":18446744073709551615})",
         R"({"big":18446744073709551615,"providers":{"kiro":"auto"},"scale":1.0,"size":300})"},
    };
    for (const Case& c : cases) {
        // Removing the folder gives the case without a file a real absence and keeps one case's
        // result out of the next.
        fs::remove_all(home.data_dir());
        if (c.before) write_settings(*c.before);
        // The answer is the whole "providers" object as it now stands in the file, not just the
        // changed entry.
        EXPECT_EQ(set_visibility("kiro", "auto").value, json::parse(c.after)["providers"])
            << c.name;
        EXPECT_EQ(settings_text(), c.after) << c.name;
    }
}

TEST_F(SourceCommands, ABrokenSettingsFileIsKeptAsBadAndReplaced) {
    write_settings("{oops");
    EXPECT_EQ(set_visibility("codex", "hide").value, json({{"codex", "hide"}}));
    // The unreadable text is set aside before the new file is written, so the user's content is
    // not lost; the new file starts from an empty object.
    EXPECT_EQ(read_file(home.data_dir() / "settings.json.bad"), "{oops");
    EXPECT_EQ(settings_text(), R"({"providers":{"codex":"hide"}})");
}

TEST_F(SourceCommands, VisibilityChangesTheScheduleOfTheSourceItNames) {
    // A scheduled source: shown again means read at the next refresh; hidden means forgotten.
    set_visibility("kiro", "auto");
    // The record is marked for a read, and the refresh that the command starts can act on it.
    EXPECT_TRUE(state(SourceId::kiro).force);
    EXPECT_TRUE(untouched(SourceId::jetbrains));
    set_visibility("kiro", "hide");
    EXPECT_TRUE(cleared(state(SourceId::kiro)));

    // Claude Code keeps no schedule: showing it asks for a read, hiding it asks for nothing.
    EXPECT_EQ(set_visibility("claude", "show").value, json({{"claude", "show"}, {"kiro", "hide"}}));
    EXPECT_EQ(claude_read_requests, 1);
    set_visibility("c", "hide");
    // The count stays at the 1 from "show", so hiding added no request.
    EXPECT_EQ(claude_read_requests, 1);
    EXPECT_TRUE(untouched(SourceId::claude));

    // Codex neither: only the file changes and a refresh starts.
    set_visibility("codex", "show");
    EXPECT_TRUE(untouched(SourceId::codex));
    // The keys come out in alphabetical order, although kiro was set first and codex last.
    EXPECT_EQ(settings_text(), R"({"providers":{"claude":"hide","codex":"show","kiro":"hide"}})");
    EXPECT_EQ(claude_read_requests, 1);
    // Five visibility calls were made (kiro twice, claude twice, codex once), and each one starts
    // a refresh, whether or not the source has a schedule.
    EXPECT_EQ(kicks, 5);
}

TEST_F(SourceCommands, RefusedVisibilityCallsChangeNothing) {
    write_settings(R"({"providers":{"grok":"show"}})");
    struct Case {
        json args;
        std::string error;
    };
    // Ids and visibilities must match exactly: a capital letter or a trailing space is refused. A
    // missing argument and one of the wrong type have error texts of their own, which name the
    // command and the argument.
    const Case cases[] = {
        {{{"id", "g"}, {"visibility", "Hide"}}, "unknown visibility"},
        {{{"id", "g"}, {"visibility", "hide "}}, "unknown visibility"},
        {{{"id", "Grok"}, {"visibility", "hide"}}, "unknown source"},
        {{{"id", "nosuch"}, {"visibility", "Hide"}}, "unknown source"},  // the id is checked first
        {{{"id", "g"}}, argument_error_text("provider_visibility_set", "visibility", "is missing")},
        {{{"id", 4}, {"visibility", "hide"}},
         argument_error_text("provider_visibility_set", "id",
                             "has the wrong type (expected a text)")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("provider_visibility_set", c.args).error, c.error) << c.args.dump();
    // One check after the loop is enough, because a write by an earlier case would still show in
    // the file.
    EXPECT_EQ(settings_text(), R"({"providers":{"grok":"show"}})");
    EXPECT_TRUE(untouched(SourceId::grok));
    EXPECT_EQ(kicks, 0);
}

TEST_F(SourceCommands, AFailedWriteAnswersTheSystemErrorAndChangesNoSchedule) {
    // The data folder cannot be created: a file stands where its parent should be.
    home.write(".local/share", "not a folder");
    const auto no_folder = set_visibility("grok", "hide").error;
    ASSERT_TRUE(no_folder);
    // Only the marker of a system error is looked for, since the number and wording depend on the
    // cause.
    EXPECT_NE(no_folder->find("(os error "), std::string::npos) << *no_folder;

    // settings.json cannot be replaced: a folder stands in its place.
    fs::remove(home.path() / ".local/share");
    // This makes a folder named settings.json, so the data folder exists this time and the failure
    // comes from putting the file in place.
    fs::create_directories(settings_path());
    const auto no_file = set_visibility("grok", "hide").error;
    ASSERT_TRUE(no_file);
    EXPECT_NE(no_file->find("(os error "), std::string::npos) << *no_file;

    // The schedule may change only after the file was written; otherwise a failed call would
    // forget Grok's reading while the setting still shows it.
    EXPECT_TRUE(untouched(SourceId::grok));
    EXPECT_EQ(kicks, 0);
}

TEST_F(SourceCommands, GrokSetChangesOnlyTheScheduleAndStartsARefresh) {
    EXPECT_EQ(call("grok_set", {{"on", true}}).value, json(nullptr));
    EXPECT_TRUE(state(SourceId::grok).force);
    // Asking for a read does not wipe the record: the 3 failures from busy_state remain.
    EXPECT_EQ(state(SourceId::grok).failures, 3u);
    EXPECT_EQ(call("grok_set", {{"on", false}}).value, json(nullptr));
    EXPECT_TRUE(cleared(state(SourceId::grok)));
    EXPECT_EQ(kicks, 2);
    // No settings file exists at the start, so its absence shows that neither call wrote one.
    EXPECT_FALSE(settings_text());

    // The text "false" is not taken for a boolean, and the refused call starts no refresh.
    EXPECT_TRUE(call("grok_set", {{"on", "false"}}).error);
    EXPECT_EQ(kicks, 2);
}

TEST_F(SourceCommands, ProvidersStateAndDetectAnswerTheStoredCards) {
    EXPECT_EQ(call("providers_state").value, json::array());

    // The error keeps this card's state at auth_needed when detection runs, so one expected answer
    // can serve both commands.
    ProviderCard codex{.id = "x",
                       .name = "codex",
                       .kind = SourceKind::local_cli,
                       .state = CardState::auth_needed,
                       .visibility = Visibility::hide,
                       .detected = true,
                       .reading = std::nullopt,
                       .age_s = 42,
                       .error = "Codex: not signed in"};
    cards = {codex};
    // Enumerations are written as texts, and a missing reading is written as null instead of being
    // left out. This comparison ignores key order.
    const json expected = json::array({{{"id", "x"},
                                        {"name", "codex"},
                                        {"kind", "local_cli"},
                                        {"state", "auth_needed"},
                                        {"visibility", "hide"},
                                        {"detected", true},
                                        {"reading", nullptr},
                                        {"ageS", 42},
                                        {"error", "Codex: not signed in"}}});
    EXPECT_EQ(call("providers_state").value, expected);
    // Asking for the state is a pure read: it neither looks for sources nor starts a refresh.
    EXPECT_EQ(detections, 0);
    EXPECT_EQ(kicks, 0);

    // Detection must report codex as found, or the answer would carry false and differ from the
    // expected card.
    detected[SourceId::codex] = true;
    EXPECT_EQ(call("providers_detect").value, expected);
    EXPECT_EQ(detections, 1);
    EXPECT_EQ(kicks, 1);
}

TEST_F(SourceCommands, CardAnswersWriteEveryRecordInItsFieldOrder) {
    using test::keys_in_order;
    ProviderReading reading;
    reading.plan = "Pro";
    // Several fields here, such as the minutes, are left unset. Their keys are still expected
    // below, so a field without a value must be written too.
    reading.windows = {{.id = "5h", .left_pct = 40, .resets_at = 1.7e12, .group_id = "x:main"}};
    reading.balances = {{.id = "credits", .amount = 12.5, .unit = "money", .currency = "USD"}};
    reading.spend = {{.id = "month", .amount = 3, .currency = "USD"}};
    reading.used = {{.id = "requests", .amount = 7, .unit = "premium_requests"}};
    cards = {{.id = "x",
              .name = "codex",
              .kind = SourceKind::local_cli,
              .state = CardState::error,
              .visibility = Visibility::show,
              .detected = true,
              .reading = reading,
              .age_s = 5,
              .error = "Codex: request failed"}};
    for (const char* command : {"providers_state", "providers_detect"}) {
        SCOPED_TRACE(command);
        // The raw text is parsed into ordered_json because plain json sorts its keys and would
        // hide the order that was sent.
        const auto answered = nlohmann::ordered_json::parse(call(command).text);
        ASSERT_EQ(answered.size(), 1u);
        const auto& card = answered[0];
        const auto& read = card["reading"];
        // The records are references into the parsed answer, which therefore has to outlive this
        // table.
        const struct {
            const nlohmann::ordered_json& record;
            std::vector<std::string> keys;
        } records[] = {
            {card,
             {"id", "name", "kind", "state", "visibility", "detected", "reading", "ageS", "error"}},
            {read, {"plan", "windows", "balances", "spend", "used", "renewsAt", "detail"}},
            {read["windows"][0], {"id", "kind", "leftPct", "resetsAt", "group", "mins", "groupId"}},
            {read["balances"][0], {"id", "amount", "unit", "currency"}},
            {read["spend"][0], {"id", "amount", "currency", "period"}},
            {read["used"][0], {"id", "amount", "unit", "period"}},
        };
        for (const auto& r : records)
            EXPECT_EQ(keys_in_order(r.record), r.keys);
    }
}

TEST_F(SourceCommands, DetectRecomputesDetectedAndStateOfCardsWithoutReadingOrError) {
    const auto card = [](std::string name, CardState state, bool detected,
                         std::optional<std::string> error = std::nullopt) {
        ProviderCard card;
        card.name = std::move(name);
        card.state = state;
        card.detected = detected;
        card.error = std::move(error);
        return card;
    };
    // The first two cards have no error, so their state must follow the new detection in both
    // directions. The last two carry an error: their detected flag changes, but their state stays.
    cards = {card("grok", CardState::not_detected, false),
             card("kiro", CardState::detected_not_configured, true),
             card("copilot", CardState::not_detected, false, "Copilot: not signed in"),
             card("jetbrains", CardState::detected_not_configured, true, "JetBrains: x")};
    // kiro and jetbrains stay unset and so count as not found, although their cards say that they
    // were detected.
    detected[SourceId::grok] = true;
    detected[SourceId::copilot] = true;

    // If the command fails, the fallback is a null value of size 0, so the size check stops the
    // test before an element is read.
    const json answered = call("providers_detect").value.value_or(json());
    ASSERT_EQ(answered.size(), 4u);
    const auto pair = [&](std::size_t i) {
        return std::pair(answered[i]["state"].get<std::string>(),
                         answered[i]["detected"].get<bool>());
    };
    EXPECT_EQ(pair(0), std::pair(std::string("detected_not_configured"), true));
    EXPECT_EQ(pair(1), std::pair(std::string("not_detected"), false));
    EXPECT_EQ(pair(2), std::pair(std::string("not_detected"), true));  // an error keeps its state
    EXPECT_EQ(pair(3), std::pair(std::string("detected_not_configured"), false));
    // The new values go into a copy for the answer; the stored cards wait for the refresh.
    EXPECT_EQ(cards[0].state, CardState::not_detected) << "the stored cards are not changed";
}

TEST_F(SourceCommands, OpenAppOpensTheFirstAntigravityApplicationFound) {
    // Applications installed for the whole machine could be found instead of the ones made here
    // and change the answers.
    if (fs::exists("/Applications")) GTEST_SKIP() << "this machine has system-wide applications";
    const fs::path plain = home.path() / "Applications/Antigravity.app";
    const fs::path ide = home.path() / "Applications/Antigravity IDE.app";

    EXPECT_EQ(call("provider_open_app", {{"id", "antigravity"}}).error, "app not found");
    // Only the IDE folder exists at first, so it is opened; once the plain folder exists too, it
    // takes precedence.
    fs::create_directories(ide);
    EXPECT_EQ(call("provider_open_app", {{"id", "a"}}).value, json(nullptr));
    fs::create_directories(plain);
    EXPECT_EQ(call("provider_open_app", {{"id", "antigravity"}}).value, json(nullptr));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{ide.string(), plain.string()}));

    // Only Antigravity has an application to open.
    EXPECT_EQ(call("provider_open_app", {{"id", "codex"}}).error, "app not found");
    // A known source without an application and an unknown id get different errors, and the id
    // must match in case.
    EXPECT_EQ(call("provider_open_app", {{"id", "Antigravity"}}).error, "unknown source");
    // The refused calls did not reach the opener.
    EXPECT_EQ(opener.opened.size(), 2u);

    opener.failure = "the application could not be opened (xdg-open exit 4)";
    // The opener's error is passed on word for word.
    EXPECT_EQ(call("provider_open_app", {{"id", "a"}}).error, opener.failure);
}

TEST_F(SourceCommands, CancellingTheGithubSignInMovesTheGenerationOnAndIdles) {
    // The generation is shared by the whole process, so the test compares with the value before
    // the call rather than with a fixed number.
    const auto before = github_login_generation();
    EXPECT_EQ(call("github_device_cancel").value, json(nullptr));
    EXPECT_EQ(github_login_generation(), before + 1);
    // A default DeviceFlow stands for idle: no part of a flow may remain after the cancel.
    EXPECT_EQ(github_flow_snapshot(), DeviceFlow{});
}

}  // namespace
}  // namespace gw
