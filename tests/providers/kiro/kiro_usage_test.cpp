/*
 * Turns report texts of the Kiro CLI into one JSON reading or one error text, first through the
 * parser alone and then through the whole read. The parser tests pass in a fixed time, because a
 * reset date without a year depends on it. The KiroReader tests run a fake CLI, pick its behaviour
 * through FAKE_KIRO and look at the log of its runs, so they also cover arguments, environment,
 * fallback, time limit and left-over processes. The last test covers a machine without the CLI.
 */
#include "providers/kiro/kiro_usage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "fake_tool.hpp"
#include "fixture_text.hpp"
#include "outcome.hpp"
#include "providers/detect/finders.hpp"
#include "providers/mod/provider_read.hpp"
#include "providers/tool_readers.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::error_of;

constexpr std::int64_t kJune15 = 1'749'945'600'000;     // 2025-06-15T00:00Z
constexpr std::int64_t kJuly1At10 = 1'751'364'000'000;  // 2025-07-01T10:00Z

// An error text fails the calling test and comes back as a null json, so this suits only texts
// that should give a reading.
json parsed(std::string_view text, std::int64_t now = kJune15) {
    return test::value_of<json>(kiro_usage_parse(text, now));
}

TEST(KiroUsageParse, AFullReportGivesEveryMember) {
    // The text names a plan twice, and the KIRO name in the heading wins over the Plan line. Its
    // 07/01, read on 2025-06-15, becomes 2025-07-01T00:00Z, which is 1751328000000.
    const json usage = parsed(
        "Plan: Free\n"
        "Estimated Usage | resets on 07/01 | KIRO PRO  \n"
        "█████████████  62%\n"
        "(1234.5 of 2000 covered in plan)\n"
        "Bonus credits: 12.5/50 credits used, expires in 1 day\n"
        "overages: ENABLED\nCredits used: 3.2\n");
    EXPECT_EQ(usage, json::parse(R"({"bonus_days":1.0,"bonus_limit":50.0,"bonus_used":12.5,
        "gauge_pct":62.0,"limit":2000.0,"overage_used":3.2,"plan":"KIRO PRO",
        "resets_at":1751328000000.0,"used":1234.5})"));
}

// The report as the CLI draws it: its figures in boxes, the bonus amounts on the line after
// their label.
TEST(KiroUsageParse, TheBoxedReportGivesEveryFigure) {
    const json usage = parsed(test::fixture_text("kiro/usage-box.txt"));
    EXPECT_EQ(usage, json::parse(R"({"bonus_days":24.0,"bonus_limit":500.0,"bonus_used":112.45,
        "gauge_pct":76.0,"limit":50.0,"overage_used":null,"plan":"KIRO FREE",
        "resets_at":1767225600000.0,"used":37.8})"));
    // Only blanks and border characters may stand between the label and the amounts.
    EXPECT_EQ(parsed("██ 5%\nBonus credits: none ┃\n┃ 3/50 used")["bonus_used"], nullptr);
}

TEST(KiroUsageParse, EscapeSequencesAndCarriageReturnsDoNotChangeTheReading) {
    const std::string plain = "Plan: KIRO FREE\n██ 7%\n(3 of 50 covered)\nresets on 2025-07-01\n";
    // Besides colours this holds a window title ended by BEL and a cursor sequence whose final "l"
    // touches "resets". Removing one byte too many or too few there would spoil the reset date.
    const std::string coloured =
        "\x1b[1mPlan:\x1b[0m KIRO FREE\r\n\x1b]0;title\x07\x1b[32m██\x1b[0m 7%\r\n"
        "(\x1b[1m3\x1b[0m of 50 covered)\r\n\x1b[?25lresets on 2025-07-01\r\n";
    EXPECT_EQ(parsed(coloured), parsed(plain));
    // Equal readings could still both lack the plan, so one member is checked by value.
    EXPECT_EQ(parsed(plain)["plan"], "KIRO FREE");
}

TEST(KiroUsageParse, PartsOfTheReportAreEachOptional) {
    // A gauge alone is enough for a reading. The members it cannot fill are null rather than an
    // error.
    const json bar_only = parsed("████  62%");
    EXPECT_EQ(bar_only["gauge_pct"], 62.0);
    EXPECT_EQ(bar_only["used"], nullptr);
    EXPECT_EQ(bar_only["limit"], nullptr);
    EXPECT_EQ(bar_only["plan"], nullptr);
    EXPECT_EQ(bar_only["resets_at"], nullptr);
    EXPECT_EQ(bar_only["bonus_used"], nullptr);

    // A credits-used line counts only where overages are enabled.
    EXPECT_EQ(parsed("(1 of 2 covered)\nCredits used: 3.2")["overage_used"], nullptr);
    // Labels match in any letter case, and the overages line may come after the credits line it
    // enables, so the text cannot be judged line by line in one pass.
    EXPECT_EQ(parsed("(1 of 2 covered)\ncredits USED: 3.2\nOverages: enabled")["overage_used"],
              3.2);
    // The plan name runs up to the next bar without the blanks before it, and may itself hold
    // blanks and a plus sign.
    EXPECT_EQ(parsed("(1 of 2 covered) | KIRO POWER + X |")["plan"], "KIRO POWER + X");
}

TEST(KiroUsageParse, ResetDatesWithAndWithoutAYear) {
    // A date without a year takes the first such midnight after now: at 10:00 on 2025-07-01 the
    // midnight of 07/01 has passed, so the result is 365 days later, 1782864000000. A date that is
    // not in the calendar gives null and leaves the rest of the reading intact.
    const struct {
        const char* text;
        std::int64_t now;
        json resets_at;
    } cases[] = {
        {"resets on 2025-07-01", kJune15, 1'751'328'000'000.0},
        {"resets on 07/01", kJune15, 1'751'328'000'000.0},
        {"resets on 07/01", kJuly1At10, 1'782'864'000'000.0},  // already passed this year
        {"resets on 02/30", kJune15, nullptr},
        {"resets on 2025-02-30", kJune15, nullptr},
        {"resets on 13/01", kJune15, nullptr},
    };
    // The gauge line makes each text a reading, so a bad date shows as a null member and not as a
    // failed parse.
    for (const auto& c : cases)
        EXPECT_EQ(parsed(std::string("██ 5%\n") + c.text, c.now)["resets_at"], c.resets_at)
            << c.text;
}

TEST(KiroUsageParse, StatesThatAreNotReadingsHaveTheirTexts) {
    // A known message wins over figures: the first text has a complete amount and still means
    // signed out. A plan name alone, or an amount cut off before its closing words, is not a
    // reading.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"(1 of 2 covered)\nYou are NOT LOGGED IN", "kiro: not logged in"},
        {"Login session has expired", "kiro: not logged in"},
        {"Failed to initialize auth portal", "kiro: not logged in"},
        {"Your plan is Managed by your Admin", "kiro: plan managed by admin"},
        {"error: Could not retrieve usage information", "kiro: usage not available"},
        {"Plan: KIRO PRO", "kiro: unexpected answer, fields none"},
        {"(1234.5 of 20", "kiro: unexpected answer, fields none"},
        {R"({"used":1234.5,"limit":2000})", "kiro: unexpected answer, fields none"},
        {"", "kiro: unexpected answer, fields none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(kiro_usage_parse(c.text, kJune15)), c.error);
}

TEST(NextMonthDayAfter, TakesTheFirstDateStrictlyAfterNow) {
    constexpr std::int64_t kMarch1st2026 = 1'772'323'200'000;
    constexpr std::int64_t kJune1st2026 = 1'780'272'000'000;
    constexpr std::int64_t kNewYear2027 = 1'798'761'600'000;
    // Neither 2026 nor 2027 has a February 29, and the search does not go on to 2028.
    EXPECT_EQ(next_month_day_after(2026, 2, 29, kMarch1st2026), std::nullopt);
    EXPECT_EQ(next_month_day_after(2026, 1, 1, kJune1st2026), 1'798'761'600'000.0);
    // Now is exactly the candidate date, which is not after itself, so the answer moves on to
    // 2028-01-01.
    EXPECT_EQ(next_month_day_after(2027, 1, 1, kNewYear2027), 1'830'297'600'000.0);
    EXPECT_EQ(next_month_day_after(2026, 4, 31, kMarch1st2026), std::nullopt);
    EXPECT_EQ(next_month_day_after(2026, 0, 1, kMarch1st2026), std::nullopt);
}

// The fake CLI installed as ~/.local/bin/kiro-cli under a temporary home.
class KiroReader : public ::testing::Test {
  protected:
    void SetUp() override {
        // As the program does: what the CLI leaves behind stays below this process.
        adopt_descendants();
        const fs::path bin = home_.path() / ".local/bin";
        fs::create_directories(bin);
        fs::copy_file(fs::path(GW_FIXTURES_DIR) / "kiro/fake-kiro-cli", bin / "kiro-cli");
        ::setenv("TERM", "dumb", 1);
    }
    void TearDown() override { ::unsetenv("FAKE_KIRO"); }

    // The scenario travels in this process's environment, which the fake CLI inherits; TearDown
    // clears it so that it does not reach later tests.
    ReadOutcome read(const char* scenario, std::chrono::milliseconds limit = 30s) {
        ::setenv("FAKE_KIRO", scenario, 1);
        return kiro_usage_read(clock_, limit);
    }
    // Holds one line per start of the fake: its arguments, then the two variables it saw. A
    // missing log reads as empty text.
    std::string runs() const { return home_.read("kiro-runs.log").value_or(""); }

    test::TempHome home_;
    // Fixed, because the year given to the fake's 07/01 would otherwise depend on the day the
    // tests run.
    FakeClock clock_{kJune15};
};

TEST_F(KiroReader, RunsTheReportWithoutColoursAndParsesIt) {
    const json usage = test::value_of<json>(read("ok"));
    EXPECT_EQ(usage["used"], 1234.5);
    EXPECT_EQ(usage["gauge_pct"], 62.0);
    EXPECT_EQ(usage["plan"], "KIRO PRO");
    EXPECT_EQ(usage["resets_at"], 1'751'328'000'000.0);  // the fake's 07/01 read on June 15
    EXPECT_EQ(usage["overage_used"], 3.2);
    // SetUp puts TERM=dumb into this process, so the other value in the log shows that the reader
    // sets the variable for the CLI itself.
    EXPECT_EQ(runs(), "chat --no-interactive /usage --v2 | NO_COLOR=1 TERM=xterm-256color\n");
}

TEST_F(KiroReader, ACliThatRejectsTheV2FlagIsAskedAgainWithoutIt) {
    EXPECT_EQ(test::value_of<json>(read("old-cli"))["limit"], 2000.0);
    // The order matters: the newer form is tried first, and only its rejection leads to a second
    // run.
    EXPECT_EQ(runs(),
              "chat --no-interactive /usage --v2 | NO_COLOR=1 TERM=xterm-256color\n"
              "chat --no-interactive /usage | NO_COLOR=1 TERM=xterm-256color\n");
}

TEST_F(KiroReader, TheFallbackNeedsBothWordsInOneStream) {
    EXPECT_EQ(error_of(read("split-words")), "kiro: unexpected answer, fields none");
    // A single run in the log shows that words spread over both streams do not count as a rejected
    // flag.
    EXPECT_EQ(runs(), "chat --no-interactive /usage --v2 | NO_COLOR=1 TERM=xterm-256color\n");
}

TEST_F(KiroReader, ErrorsOfTheCliAndOfItsOutput) {
    EXPECT_EQ(error_of(read("signed-out")), "kiro: not logged in");  // on standard error
    EXPECT_EQ(error_of(read("managed")), "kiro: plan managed by admin");
    EXPECT_EQ(error_of(read("unavailable")), "kiro: usage not available");
    EXPECT_EQ(error_of(read("truncated")), "kiro: unexpected answer, fields none");
    EXPECT_EQ(error_of(read("json")), "kiro: unexpected answer, fields none");
    // A megabyte after the report is cut off while the report itself still reads.
    EXPECT_EQ(test::value_of<json>(read("flood"))["used"], 1234.5);
}

TEST_F(KiroReader, ACliThatNeverAnswersIsStoppedAtTheLimit) {
    EXPECT_EQ(error_of(read("hang", 3s)), "kiro timed out");
    const int pid = test::read_pid_file(home_, "kiro.pid");
    // Without a pid from the fake, the check below would say nothing about the CLI.
    ASSERT_GT(pid, 0);
    // Checked without waiting: the CLI has to be gone by the time the read returns.
    EXPECT_FALSE(test::process_alive(pid));
}

// The CLI has answered and exited, leaving a child that holds its output open: the answer is
// taken at once, and the child ends with the run.
TEST_F(KiroReader, TakesTheAnswerOnceTheCliHasExitedAndEndsWhatItLeft) {
    EXPECT_EQ(test::value_of<json>(read("leave", 60s))["used"], 1234.5);
    // The helper may end slightly after the read has returned, so this check waits for it, unlike
    // the one for a hanging CLI.
    EXPECT_TRUE(test::process_gone_within(test::read_pid_file(home_, "kiro-helper.pid"), 60s));
}

TEST_F(KiroReader, ReadThroughTheDispatchOnceBound) {
    ::setenv("FAKE_KIRO", "ok", 1);
    bind_tool_readers();
    // This path takes no clock, so the test looks at a figure that does not depend on the time.
    EXPECT_EQ(test::value_of<json>(provider_read(SourceId::kiro, std::nullopt, {}))["limit"],
              2000.0);
}

TEST(KiroReaderWithoutCli, SaysTheCliIsNotInstalled) {
    test::TempHome home;
    const char* saved = std::getenv("PATH");
    // Copied before setenv, which may invalidate the text that getenv points to.
    const std::string path = saved ? saved : "";
    ::setenv("PATH", home.path().c_str(), 1);
    const bool found = find_kiro_cli().has_value();
    // Both calls run under the replaced PATH, and PATH is restored before the skip below, which
    // leaves the function at once.
    const ReadOutcome outcome = kiro_usage_read();
    ::setenv("PATH", path.c_str(), 1);
    if (found) GTEST_SKIP() << "this machine has a Kiro CLI at a fixed place";
    EXPECT_EQ(error_of(outcome), "Kiro CLI is not installed");
}

}  // namespace
}  // namespace gw
