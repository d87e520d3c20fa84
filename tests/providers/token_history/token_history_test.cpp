#include "providers/token_history/token_history.hpp"

#include <date/tz.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/time_zone.hpp"
#include "platform/bridge.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// 2026-06-10 12:00:00 UTC.
constexpr std::int64_t kNowMs = 1'781'092'800'000;
constexpr auto kEightDays = 691'200s;

const fs::path kClaude = ".claude/projects";
const fs::path kCodex = ".codex/sessions";

std::string claude_line(std::string_view timestamp, std::string_view id, const json& usage) {
    json line = {{"type", "assistant"},
                 {"timestamp", timestamp},
                 {"message", {{"id", id}, {"role", "assistant"}, {"usage", usage}}}};
    if (id.empty()) line["message"].erase("id");
    return line.dump();
}

std::string claude_line(std::string_view timestamp, std::string_view id, std::uint64_t input,
                        std::uint64_t output = 0, std::uint64_t cache_creation = 0) {
    return claude_line(timestamp, id,
                       {{"input_tokens", input},
                        {"output_tokens", output},
                        {"cache_creation_input_tokens", cache_creation},
                        {"cache_read_input_tokens", 100000}});
}

std::string codex_line(std::string_view timestamp, const json& info) {
    return json{{"timestamp", timestamp},
                {"type", "event_msg"},
                {"payload", {{"type", "token_count"}, {"info", info}}}}
        .dump();
}

std::string codex_line(std::string_view timestamp, std::uint64_t total) {
    return codex_line(timestamp,
                      {{"last_token_usage", {{"input_tokens", 1}, {"total_tokens", total}}},
                       {"total_token_usage", {{"total_tokens", 999999}}}});
}

void set_own_modified(const fs::path& path, std::chrono::nanoseconds before_now) {
    const std::int64_t at_ns = kNowMs * 1'000'000 - before_now.count();
    const timespec at{at_ns / 1'000'000'000, at_ns % 1'000'000'000};
    const timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class TokenHistory : public ::testing::Test {
  protected:
    // A log file under the home folder, last changed `age` before now.
    fs::path write_log(const fs::path& relative, const std::vector<std::string>& lines,
                       std::chrono::nanoseconds age = 1h) {
        std::string content;
        for (const std::string& line : lines)
            content += line + "\n";
        return write_raw(relative, content, age);
    }
    fs::path write_raw(const fs::path& relative, const std::string& content,
                       std::chrono::nanoseconds age = 1h) {
        home_.write(relative, content);
        set_own_modified(home_.path() / relative, age);
        return home_.path() / relative;
    }
    std::string days(TokenLogTool tool, const char* zone = "UTC") const {
        return token_days(tool, home_.path().string(), kNowMs, *date::locate_zone(zone)).dump();
    }
    std::string claude_days() const { return days(TokenLogTool::claude_code); }
    std::string codex_days() const { return days(TokenLogTool::codex); }

    test::TempHome home_;
};

TEST_F(TokenHistory, ClaudeCodeCountsInputOutputAndCacheCreationPerDay) {
    write_log(kClaude / "-home-me-app/s1.jsonl",
              {claude_line("2026-06-09T10:00:00.000Z", "m1", 10, 20, 300),
               claude_line("2026-06-08T09:00:00Z", "m2", 1, 2, 3),
               claude_line("2026-06-09T23:30:00Z", "m3", 5, 5)});
    write_log(kClaude / "-home-me-lib/s2.jsonl", {claude_line("2026-06-09T11:00:00Z", "m4", 4)});
    EXPECT_EQ(claude_days(),
              R"([{"date":"2026-06-08","tokens":6},{"date":"2026-06-09","tokens":344}])");
    // The same lines in a zone one hour or more east move the 23:30 UTC line to the next day.
    EXPECT_EQ(days(TokenLogTool::claude_code, "Europe/Berlin"),
              R"([{"date":"2026-06-08","tokens":6},{"date":"2026-06-09","tokens":334},)"
              R"({"date":"2026-06-10","tokens":10}])");
}

TEST_F(TokenHistory, ClaudeCodeCountsARepeatedMessageOnceAcrossFiles) {
    write_log(
        kClaude / "a/first.jsonl",
        {claude_line("2026-06-09T10:00:00Z", "m1", 100),
         claude_line("2026-06-09T10:00:01Z", "m1", 100),
         // Without a timestamp the line is not counted, and its id is not taken either.
         R"({"message":{"id":"m2","usage":{"input_tokens":7000}}})",
         // Lines without an id, or with an empty or non-text one, are never repeats.
         claude_line("2026-06-09T10:00:02Z", "", 1), claude_line("2026-06-09T10:00:03Z", "", 1),
         R"({"timestamp":"2026-06-09T10:00:04Z","message":{"id":"","usage":{"input_tokens":2}}})",
         R"({"timestamp":"2026-06-09T10:00:05Z","message":{"id":5,"usage":{"output_tokens":3}}})",
         R"({"timestamp":"2026-06-09T10:00:06Z","message":{"id":5,"usage":{"output_tokens":3}}})"});
    write_log(kClaude / "b/second.jsonl", {claude_line("2026-06-09T10:00:00Z", "m1", 100),
                                           claude_line("2026-06-08T10:00:00Z", "m2", 20)});
    EXPECT_EQ(claude_days(),
              R"([{"date":"2026-06-08","tokens":20},{"date":"2026-06-09","tokens":110}])");
}

// Files are read by several threads at once, but a message still counts at its first line in the
// order of a one-by-one walk: a folder's own files come before those of the folders within it.
TEST_F(TokenHistory, ARepeatedMessageCountsWhereAOneByOneScanMeetsItFirst) {
    std::vector<std::string> deep_lines;
    for (int i = 0; i < 200; ++i)
        deep_lines.push_back(claude_line("2026-06-08T10:00:00Z", "m" + std::to_string(i), 1000));
    for (int file = 0; file < 24; ++file)
        write_log(kClaude / ("p" + std::to_string(file)) / "deep.jsonl", deep_lines);
    // Lines of other messages first, so that the other threads reach the repeats well before.
    std::vector<std::string> top_lines;
    for (int i = 0; i < 3000; ++i)
        top_lines.push_back(claude_line("2026-06-09T09:00:00Z", "f" + std::to_string(i), 0));
    for (int i = 0; i < 200; i += 2)
        top_lines.push_back(claude_line("2026-06-09T10:00:00Z", "m" + std::to_string(i), 1));
    // Within a file the earlier line wins, though the later one sits on another day.
    top_lines.push_back(claude_line("2026-06-10T01:00:00Z", "late", 5));
    top_lines.push_back(claude_line("2026-06-07T01:00:00Z", "late", 50));
    write_log(kClaude / "top.jsonl", top_lines);
    EXPECT_EQ(claude_days(), R"([{"date":"2026-06-08","tokens":100000},)"
                             R"({"date":"2026-06-09","tokens":100},)"
                             R"({"date":"2026-06-10","tokens":5}])");
}

TEST_F(TokenHistory, ClaudeCodeLinesThatAddNothing) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    write_log(
        kClaude / "p/s.jsonl",
        {// Usage that is not an object, or counts that are not integers from 0 to 2^64-1,
         // add 0 but still list their day.
         claude_line("2026-06-01T10:00:00Z", "n1", json(nullptr)),
         claude_line("2026-06-01T10:00:00Z", "n2", json::array({1, 2})),
         claude_line(
             "2026-06-01T10:00:00Z", "n3",
             {{"input_tokens", 1.5}, {"output_tokens", -3}, {"cache_creation_input_tokens", "7"}}),
         R"({"timestamp":"2026-06-01T10:00:00Z","message":{"usage":{"input_tokens":18446744073709551616}}})",
         // Sums stop at the largest count instead of wrapping round.
         claude_line("2026-06-02T10:00:00Z", "n4", max, 5),
         claude_line("2026-06-02T10:00:00Z", "n5", 9),
         // The marker appears, but not as the message's usage.
         R"({"timestamp":"2026-06-03T10:00:00Z","note":"usage","usage":{"input_tokens":5}})",
         // The message's usage is there, but its key is escaped, so the marker is not.
         R"({"timestamp":"2026-06-03T10:00:00Z","message":{"us\u0061ge":{"input_tokens":5}}})",
         // No day: a timestamp that is not text, or shorter than ten bytes.
         R"({"timestamp":1781092800,"message":{"usage":{"input_tokens":5}}})",
         R"({"timestamp":"2026-06","message":{"usage":{"input_tokens":5}}})"});
    EXPECT_EQ(claude_days(), R"([{"date":"2026-06-01","tokens":0},{"date":"2026-06-02","tokens":)" +
                                 std::to_string(max) + "}]");
}

TEST_F(TokenHistory, CodexAddsTheLastTotalOfEveryTokenCountLine) {
    write_log(
        kCodex / "2026/06/09/rollout-1.jsonl",
        {codex_line("2026-06-09T08:00:00Z", 1000), codex_line("2026-06-09T08:00:00Z", 1000),
         codex_line("2026-06-08T08:00:00.5+02:00", 30),
         // An empty info still lists its day.
         codex_line("2026-06-07T08:00:00Z", json(nullptr)),
         // Other events, even with the same shape, are not token counts.
         R"({"timestamp":"2026-06-06T08:00:00Z","type":"event_msg","payload":{"type":"agent_message","info":{"last_token_usage":{"total_tokens":5}}}})"});
    write_log(kCodex / "2026/06/10/rollout-2.jsonl", {codex_line("2026-06-09 22:00:00", 7)});
    EXPECT_EQ(codex_days(),
              R"([{"date":"2026-06-07","tokens":0},{"date":"2026-06-08","tokens":30},)"
              R"({"date":"2026-06-09","tokens":2007}])");
}

TEST_F(TokenHistory, OnlyRecentlyChangedJsonlFilesAtAnyDepthAreRead) {
    write_log(kCodex / "a/b/c/d/e/f/deep.jsonl", {codex_line("2026-06-10T01:00:00Z", 1)});
    write_log(kCodex / "UPPER.JSONL", {codex_line("2026-06-10T01:00:00Z", 10)});
    write_log(kCodex / "other.json", {codex_line("2026-06-10T01:00:00Z", 10)});
    write_log(kCodex / ".jsonl", {codex_line("2026-06-10T01:00:00Z", 10)});
    write_log(kCodex / "nine-days.jsonl", {codex_line("2026-06-10T01:00:00Z", 100)}, 24h * 9);
    write_log(kCodex / "just-too-old.jsonl", {codex_line("2026-06-10T01:00:00Z", 100)},
              kEightDays + 1ns);
    // Changed exactly eight days ago, and holding a line much older than that.
    write_log(kCodex / "eight-days.jsonl", {codex_line("2026-05-01T01:00:00Z", 1000)}, kEightDays);
    fs::create_directories(home_.path() / kCodex / "folder.jsonl");
    EXPECT_EQ(codex_days(),
              R"([{"date":"2026-05-01","tokens":1000},{"date":"2026-06-10","tokens":1}])");
}

// A project folder kept elsewhere is read through its link, once however many links lead to it;
// a link back up the tree ends where the folder was already read.
TEST_F(TokenHistory, LinkedFoldersAreReadOnceSoALoopEnds) {
    const fs::path sessions = home_.path() / kCodex;
    write_log(kCodex / "2026/s.jsonl", {codex_line("2026-06-10T01:00:00Z", 1)});
    write_log("elsewhere/outside.jsonl", {codex_line("2026-06-10T01:00:00Z", 10)});
    fs::create_directory_symlink(sessions, sessions / "2026/loop");
    fs::create_directory_symlink(home_.path() / "elsewhere", sessions / "linked-folder");
    fs::create_directory_symlink(home_.path() / "elsewhere", sessions / "linked-folder.jsonl");
    // A link to a file is read, and on the link's own time.
    fs::create_symlink(home_.path() / "elsewhere/outside.jsonl", sessions / "fresh-link.jsonl");
    set_own_modified(sessions / "fresh-link.jsonl", 1h);
    write_log("elsewhere/old.jsonl", {codex_line("2026-06-10T01:00:00Z", 100)}, 24h * 30);
    fs::create_symlink(home_.path() / "elsewhere/old.jsonl", sessions / "to-old.jsonl");
    set_own_modified(sessions / "to-old.jsonl", 1h);
    write_log("elsewhere/new.jsonl", {codex_line("2026-06-10T01:00:00Z", 1000)});
    fs::create_symlink(home_.path() / "elsewhere/new.jsonl", sessions / "old-link.jsonl");
    set_own_modified(sessions / "old-link.jsonl", 24h * 30);
    fs::create_symlink(sessions / "missing.jsonl", sessions / "dangling.jsonl");
    set_own_modified(sessions / "dangling.jsonl", 1h);
    // s 1; through the linked folder outside 10 and new 1000, not old; the links to files:
    // to-old 100, and fresh-link leads to outside, already counted.
    EXPECT_EQ(codex_days(), R"([{"date":"2026-06-10","tokens":1111}])");
}

TEST_F(TokenHistory, ARootThatIsALinkIsRead) {
    write_log("dotfiles/codex/sessions/s.jsonl", {codex_line("2026-06-10T01:00:00Z", 3)});
    fs::create_directory_symlink(home_.path() / "dotfiles/codex", home_.path() / ".codex");
    EXPECT_EQ(codex_days(), R"([{"date":"2026-06-10","tokens":3}])");
}

TEST_F(TokenHistory, DamagedLinesLoseNothingElse) {
    const std::string good = claude_line("2026-06-10T01:00:00Z", "", 1);
    std::string padded = claude_line("2026-06-10T01:00:00Z", "", 1000);
    padded.insert(1, R"("pad":")" + std::string(524'288, 'x') + R"(",)");
    write_raw(kClaude / "p/damaged.jsonl",
              good + "\r\n" +                                         // CRLF line end
                  good.substr(0, 40) + "\n" +                         // cut short by a crash
                  "{\"timestamp\":\"2026-06-10\xff\",\"usage\"}\n" +  // not UTF-8
                  good + "\n" +                                       //
                  padded + "\n" +                                     // over 512 KiB
                  "\n" +                                              //
                  "not json \"usage\"\n" +                            //
                  good);  // no line end at the end of the file
    // A line of exactly 512 KiB still counts.
    std::string exact = claude_line("2026-06-10T01:00:00Z", "", 20);
    exact.insert(1, R"("pad":")" + std::string(524'288 - exact.size() - 9, 'x') + R"(",)");
    ASSERT_EQ(exact.size(), 524'288u);
    write_raw(kClaude / "p/exact.jsonl", exact + "\r\n");
    EXPECT_EQ(claude_days(), R"([{"date":"2026-06-10","tokens":23}])");
}

class TokenHistoryScan : public TokenHistory {
  protected:
    void SetUp() override {
        set_event_sink([this](const std::string& name, const std::string& payload_json) {
            events_.emplace_back(name, payload_json);
        });
    }
    void TearDown() override { set_event_sink(nullptr); }

    using Events = std::vector<std::pair<std::string, std::string>>;
    Events events_;
    FakeClock clock_{kNowMs};
    test::ScopedTimeZone zone_{"Asia/Tokyo"};
};

TEST_F(TokenHistoryScan, EmitsEachToolsDaysInTheLocalZone) {
    write_log(kClaude / "p/s.jsonl", {claude_line("2026-06-08T23:30:00Z", "m1", 1, 2, 3)});
    write_log(kCodex / "2026/06/09/r.jsonl",
              {codex_line("2026-06-09T01:00:00Z", 40), codex_line("2026-06-09T16:00:00Z", 2)});
    token_history_scan(clock_);
    EXPECT_EQ(events_, (Events{{"claude-tokens", R"([{"date":"2026-06-09","tokens":6}])"},
                               {"codex-tokens", R"([{"date":"2026-06-09","tokens":40},)"
                                                R"({"date":"2026-06-10","tokens":2}])"}}));
}

TEST_F(TokenHistoryScan, WithoutLogsOrAHomeBothEventsCarryAnEmptyList) {
    token_history_scan(clock_);
    write_log(kCodex / "r.jsonl", {codex_line("2026-06-09T01:00:00Z", 40)});
    ::setenv("HOME", "", 1);
    ::unsetenv("USERPROFILE");
    token_history_scan(clock_);
    EXPECT_EQ(events_, (Events{{"claude-tokens", "[]"},
                               {"codex-tokens", "[]"},
                               {"claude-tokens", "[]"},
                               {"codex-tokens", "[]"}}));
}

}  // namespace
}  // namespace gw
