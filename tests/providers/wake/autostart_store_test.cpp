/*
 * Checks how the auto-start state and the claimed slot are kept on disk. The state goes from
 * structure to compact JSON and back, strictly enough that one bad value makes the whole text
 * unreadable; loading then gives the empty state, and the next save moves the unreadable file
 * aside. The slot file works separately: it holds the last claimed slot and refuses a second claim
 * of that one. Tests that touch the disk use a temporary home, whose read and write helpers are
 * given paths relative to it.
 */
#include "providers/wake/autostart_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "awkward_files.hpp"
#include "start_fixture.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using enum WakeTarget;

// Fills all six top-level keys, so that a field lost or swapped in writing or reading shows in the
// comparison. The daily attempts have retry entries and the repeat attempts have empty lists,
// which covers both forms.
AutoStartState full_state() {
    AutoStartState state;
    state.last_run_date = "2026-03-02";
    state.last_start_ms = 1'772'434'800'000;
    state.daily = DailyAttempts{"2026-03-03", {2, 1'772'521'200'000, {codex}, {"claude-2"}}};
    state.repeat = RepeatAttempts{1'772'434'800'000, {1, 1'772'452'860'000, {}, {}}};
    state.last = LastRun{.at = 1'772'521'200'000,
                         .results = {test::make_result(claude_code, WakeOutcome::ok),
                                     test::make_result(codex, WakeOutcome::exit, 1,
                                                       WakeReason::limit, "gpt-6-luna")},
                         .counted = false,
                         .retry = true};
    state.last_remind_date = "2026-03-01";
    return state;
}

unsigned file_mode(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and leaves the permissions. If stat fails, the zeroed
    // structure makes this return 0, so a comparison with 0600 fails as well.
    return info.st_mode & 0777;
}

TEST(AutoStartStateFile, IsWrittenCompactInFieldOrderAndReadsBack) {
    EXPECT_EQ(autostart_state_text(AutoStartState{}),
              R"({"lastRunDate":"","lastStartMs":0,"daily":null,"repeat":null,"last":null,)"
              R"("lastRemindDate":""})");
    const AutoStartState state = full_state();
    const std::string text = autostart_state_text(state);
    // The text is compared whole, so key order and spacing count. The first result has no code,
    // reason or model and those keys are omitted, while empty retry lists are still written as [].
    EXPECT_EQ(
        text,
        R"({"lastRunDate":"2026-03-02","lastStartMs":1772434800000,)"
        R"("daily":{"date":"2026-03-03","count":2,"lastMs":1772521200000,)"
        R"("retry":["codex"],"retryAccounts":["claude-2"]},)"
        R"("repeat":{"base":1772434800000,"count":1,"lastMs":1772452860000,)"
        R"("retry":[],"retryAccounts":[]},)"
        R"("last":{"at":1772521200000,"results":[{"target":"claudeCode","outcome":"ok"},)"
        R"({"target":"codex","outcome":"exit","code":1,"reason":"limit","model":"gpt-6-luna"}],)"
        R"("counted":false,"retry":true},"lastRemindDate":"2026-03-01"})");
    EXPECT_EQ(autostart_state_parse(text), state);
}

TEST(AutoStartStateFile, MissingKeysTakeDefaultsAndUnknownKeysAreIgnored) {
    EXPECT_EQ(autostart_state_parse("{}"), AutoStartState{});
    // Surrounding spaces are allowed, and the unknown key is skipped along with its nested value.
    // A daily entry with only a date is still present, with its attempts at their defaults.
    const auto read = autostart_state_parse(
        R"( {"lastStartMs":5,"daily":{"date":"2026-03-03"},"future":[1,{"x":2}]} )");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->last_start_ms, 5);
    ASSERT_TRUE(read->daily);
    EXPECT_EQ(read->daily->attempts, SlotAttempts{});
}

TEST(AutoStartStateFile, AnyBrokenRuleMakesTheWholeStateUnreadable) {
    // Some cases sit just past a limit: 9223372036854775808 is one more than a signed 64-bit
    // integer holds, and 4294967296 one more than an unsigned 32-bit one. Repeated keys and
    // trailing text are refused too. Deep nesting fails even under an unknown key, which would
    // otherwise be ignored. The empty text is unreadable, whereas "{}" is a valid empty state.
    const char* broken[] = {
        R"({"lastStartMs":1,})",
        R"({"lastStartMs":1} x)",
        R"([])",
        R"({"lastStartMs":1,"lastStartMs":2})",
        R"({"lastStartMs":"1"})",
        R"({"lastStartMs":1.5})",
        R"({"lastStartMs":9223372036854775808})",
        R"({"lastRunDate":7})",
        R"({"daily":[]})",
        R"({"daily":{"count":-1}})",
        R"({"daily":{"count":4294967296}})",
        R"({"daily":{"retry":["gemini"]}})",
        R"({"repeat":{"retryAccounts":[2]}})",
        R"({"last":{"results":[{"target":"codex"}]}})",
        R"({"last":{"results":[{"target":"codex","outcome":"fine"}]}})",
        R"({"last":{"counted":1}})",
        R"({"a":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
        "",
    };
    for (const char* text : broken)
        EXPECT_FALSE(autostart_state_parse(text)) << text;
}

TEST(AutoStartStateFile, IsReplacedPrivatelyAndADamagedOneIsKeptAside) {
    test::TempHome home;
    const auto data_dir = home.data_dir();
    EXPECT_EQ(autostart_state_load(data_dir), AutoStartState{});  // no file yet

    // This is well-formed JSON with a good date; only the retry target is unknown. The load below
    // must still give the empty state and not keep the date.
    const std::string damaged = R"({"lastRunDate":"2026-03-02","daily":{"retry":["gemini"]}})";
    home.write(std::filesystem::relative(data_dir / kAutoStartStateFile, home.path()), damaged);
    EXPECT_EQ(autostart_state_load(data_dir), AutoStartState{});
    EXPECT_FALSE(
        std::filesystem::exists(data_dir / "autostart-state.json.bad"));  // reading keeps it

    // A result that converts to true means failure, hence ASSERT_FALSE for a successful save. It
    // is this save, not the load before it, that moves the damaged file aside.
    ASSERT_FALSE(autostart_state_save(data_dir, full_state()));
    EXPECT_EQ(autostart_state_load(data_dir), full_state());
    EXPECT_EQ(file_mode(data_dir / kAutoStartStateFile), 0600U);
    EXPECT_EQ(
        home.read(std::filesystem::relative(data_dir / "autostart-state.json.bad", home.path())),
        damaged);
    // A log that cannot be read becomes the empty string, so the search finds nothing and the
    // check fails without touching an empty optional.
    EXPECT_NE(home.read(std::filesystem::relative(home.poll_log(), home.path()))
                  .value_or("")
                  .find("autostart-state.json was not readable; kept as autostart-state.json.bad"),
              std::string::npos);

    // A good file is simply replaced, and no temporary file is left behind.
    ASSERT_FALSE(autostart_state_save(data_dir, AutoStartState{}));
    // The kept copy must still be the damaged text: the file replaced by the second save was
    // readable, so it must not overwrite the copy.
    EXPECT_EQ(
        home.read(std::filesystem::relative(data_dir / "autostart-state.json.bad", home.path())),
        damaged);
    for (const auto& entry : std::filesystem::directory_iterator(data_dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// The state is read by the main thread (`autostart_state`) and the scheduler alike; neither may
// wait on a FIFO or read a huge file, and neither sees it again.
TEST(AutoStartStateFile, AFifoOrAHugeFileReadsAsTheEmptyStateAtOnceAndIsKeptAside) {
    test::expect_unusable_files_set_aside(kAutoStartStateFile, [](const test::TempHome& home) {
        EXPECT_EQ(autostart_state_load(home.data_dir()), AutoStartState{});
    });
}

TEST(AutoStartStateFile, AFailedWriteIsAnswered) {
    test::TempHome home;
    // A directory under the file's name can be neither opened for writing nor replaced by a
    // regular file, so the save has to fail whatever the user's permissions.
    std::filesystem::create_directories(home.data_dir() / kAutoStartStateFile);
    EXPECT_TRUE(autostart_state_save(home.data_dir(), AutoStartState{}));
}

TEST(AutoStartSlotFile, RefusesOnlyTheSlotItHolds) {
    test::TempHome home;
    const auto data_dir = home.data_dir();
    const auto slot_file = std::filesystem::relative(data_dir / kAutoStartSlotFile, home.path());
    EXPECT_TRUE(autostart_slot_claim(data_dir, "remind:2026-03-02", 1000));
    EXPECT_EQ(home.read(slot_file), R"({"at":1000,"slot":"remind:2026-03-02"})");
    EXPECT_EQ(file_mode(data_dir / kAutoStartSlotFile), 0600U);
    // A refused claim must not rewrite the file, so "at" stays 1000 and does not become 2000.
    EXPECT_FALSE(autostart_slot_claim(data_dir, "remind:2026-03-02", 2000));
    EXPECT_EQ(home.read(slot_file), R"({"at":1000,"slot":"remind:2026-03-02"})");

    // The file has room for one slot. Claiming the daily slot pushes out the reminder, which can
    // then be claimed again at 4000.
    EXPECT_TRUE(autostart_slot_claim(data_dir, "daily:2026-03-02:0", 3000));
    EXPECT_TRUE(autostart_slot_claim(data_dir, "remind:2026-03-02", 4000));  // no longer stored

    // Text cut off in the middle names no slot, so it blocks nothing: the claim succeeds and the
    // broken text is kept under the .bad name.
    home.write(slot_file, "{\"slot\":");
    EXPECT_TRUE(autostart_slot_claim(data_dir, "remind:2026-03-02", 5000));
    EXPECT_EQ(
        home.read(std::filesystem::relative(data_dir / "autostart-slot.json.bad", home.path())),
        "{\"slot\":");
}

TEST(AutoStartSlotFile, AClaimThatCannotBeStoredStillCounts) {
    test::TempHome home;
    std::filesystem::create_directories(home.data_dir() / kAutoStartSlotFile);
    // True means that the caller may go ahead, not that the claim was written. A data directory
    // that cannot be written therefore does not stop the start.
    EXPECT_TRUE(autostart_slot_claim(home.data_dir(), "daily:2026-03-02:0", 1000));
}

}  // namespace
}  // namespace gw
