/*
 * Exercises report_record without a network: the fixture's uploader stores each body in memory and
 * fails on demand. Each request carries a fixed date and the fixture's own set of fingerprints, so
 * the daily count and the repeat rule start fresh in every test. The tests follow a report through
 * cleaning, the settings switch, the daily limit, the repeat rule and the pending file. What was
 * sent is read from the stored bodies, and what was counted from the counter file.
 */
#include "errreport/record.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ReportRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("USER", "tester", 1);
        // The helpers below write settings and counters straight into this directory, so it has to
        // exist first.
        fs::create_directories(dir);
    }

    ReportRequest request() {
        return {.version = "1.0.37",
                .os = "linux 12",
                .arch = "x86_64",
                .lang = "de",
                .today = "2026-12-16",
                .wait = std::chrono::seconds(2),
                .data_dir = dir,
                .sent = &sent,
                .uploader = [this](const std::string& body) -> std::optional<std::string> {
                    // The lock lets the upload run on another thread than the test. An empty
                    // result means success; a text is the reason for the failure.
                    std::lock_guard lock(mutex);
                    uploaded.push_back(body);
                    if (upload_fails) return "HTTP 500: down";
                    return std::nullopt;
                }};
    }
    // Returns all bodies uploaded so far in this test, not just the new one: a dropped report
    // leaves the list as it was, and back() is the latest one sent.
    std::vector<json> record(const ReportRequest& req, std::string_view kind,
                             std::string_view message, std::string_view stack = "") {
        report_record(req, kind, message, stack);
        std::lock_guard lock(mutex);
        std::vector<json> bodies;
        for (const auto& body : uploaded)
            bodies.push_back(json::parse(body));
        return bodies;
    }
    std::vector<json> record(std::string_view kind, std::string_view message,
                             std::string_view stack = "") {
        return record(request(), kind, message, stack);
    }
    void write(const char* name, const std::string& content) {
        // write_file_atomic answers with something that tests false on success.
        ASSERT_FALSE(write_file_atomic(dir / name, content));
    }
    // Empty until a report has been counted, so a test that dereferences it relies on an earlier
    // report.
    std::optional<std::string> counter() const { return read_file(dir / "error-reports.json"); }

    test::TempHome home;
    // Initialised from home, which must therefore stay declared above it.
    fs::path dir = home.data_dir();
    SentFingerprints sent;
    std::mutex mutex;
    std::vector<std::string> uploaded;
    bool upload_fails = false;
};

TEST_F(ReportRecord, BuildsTheBodyWithSortedKeysScrubbedAndCut) {
    ReportRequest req = request();
    req.where = " worker-1! ";
    // The 3 in the message becomes <n>, while the numbers in the stack stay, since they are the
    // location. Of the three stack lines only the "at" frame survives.
    record(req, "codex-read", "  failed 3 times for a@b.io in /home/tester/x  ",
           "Error: failed\n    at run (/home/tester/app.js:10:5)\nnoise");
    ASSERT_EQ(uploaded.size(), 1u);
    // The body is compared as text, so the order of the keys is part of what is checked.
    EXPECT_EQ(
        uploaded[0],
        R"j({"arch":"x86_64","context":{"edition":"direct","where":"worker-1"},)j"
        R"j("kind":"codex-read","lang":"de","message":"failed <n> times for <email> in ~/x",)j"
        R"j("os":"linux 12","product":"gaugewatch","stack":"at run (~/app.js:10:5)",)j"
        R"j("version":"1.0.37"})j");
    EXPECT_EQ(*counter(), R"({"count":1,"day":"2026-12-16"})");
}

TEST_F(ReportRecord, CleansKindsAndCutsTexts) {
    struct Case {
        std::string kind, message, expected_kind, expected_message;
    };
    // A kind is cut at 40 characters without a mark. A message may have 500, the last of which is
    // the ellipsis: 600 become 499 and "…".
    const std::string long_kind(60, 'k');
    const std::string long_message(600, 'x');
    const Case cases[] = {
        {"Codex read!", "m1", "Codexread", "m1"},
        {"   ", "m2", "unknown", "m2"},
        {long_kind, "m3", std::string(40, 'k'), "m3"},
        {"long", long_message, "long", std::string(499, 'x') + "…"},
        {"blank", " \n\t ", "blank", "(no message)"},
    };
    for (const Case& c : cases) {
        const auto bodies = record(c.kind, c.message);
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies.back()["kind"], c.expected_kind);
        EXPECT_EQ(bodies.back()["message"], c.expected_message);
        EXPECT_EQ(bodies.back()["stack"], "");
        EXPECT_FALSE(bodies.back()["context"].contains("where"));
    }
    ReportRequest req = request();
    req.version = std::string(40, '9');
    // Nothing of this name survives cleaning, so the key is left out instead of being sent empty.
    req.where = "!!!";
    const auto bodies = record(req, "cut", "m");
    EXPECT_EQ(bodies.back()["version"], std::string(29, '9') + "…");
    EXPECT_FALSE(bodies.back()["context"].contains("where"));
}

TEST_F(ReportRecord, ExpectedFailuresAreDroppedOnlyWhenFiltered) {
    // The same kind and message go through once the filter is off, so the dropped report left
    // neither a count nor a fingerprint behind.
    EXPECT_TRUE(record("x", "request timed out after 10 s").empty());
    EXPECT_FALSE(counter());
    ReportRequest req = request();
    req.filter_expected = false;
    EXPECT_EQ(record(req, "x", "request timed out after 10 s").size(), 1u);
}

TEST_F(ReportRecord, TheSwitchInSettingsStopsEveryReport) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string settings;
        bool sent;
    };
    // Only a real JSON false in an object switches reports off, even behind two byte order marks.
    // Other types and unreadable settings leave them on.
    const Case cases[] = {
        {R"({"errorReports": false})", false},
        {bom + bom + R"({"errorReports": false})", false},
        {R"({"errorReports": "false"})", true},
        {R"({"errorReports": 0})", true},
        {R"({"errorReports": null})", true},
        {"not json", true},
        {R"([false])", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        write("settings.json", c.settings);
        const std::size_t before = uploaded.size();
        // The messages differ by a letter because a differing number would make them repeats, and
        // a dropped repeat would look like the switch at work.
        record("switch", "message " + std::string(1, static_cast<char>('a' + n++)));
        EXPECT_EQ(uploaded.size() > before, c.sent) << c.settings;
    }
}

TEST_F(ReportRecord, SendsTwentyADayAndStartsAgainOnTheNextDay) {
    // Kinds that differ only in their number still count as different, so the limit alone stops
    // the last of the 21. The counter stays at 20, as a dropped report is not added.
    for (int i = 0; i < 21; ++i)
        record("cap-" + std::to_string(i), "boom");
    EXPECT_EQ(uploaded.size(), 20u);
    EXPECT_EQ(*counter(), R"({"count":20,"day":"2026-12-16"})");

    ReportRequest tomorrow = request();
    tomorrow.today = "2026-12-17";
    record(tomorrow, "cap-next", "boom");
    EXPECT_EQ(uploaded.size(), 21u);
    EXPECT_EQ(*counter(), R"({"count":1,"day":"2026-12-17"})");
}

TEST_F(ReportRecord, ADamagedCounterCountsAsZero) {
    // Each entry breaks the count, the day or the whole document. The fourth has a full count, but
    // its day is a number and so does not match.
    const char* counters[] = {
        R"({"count": -1, "day": "2026-12-16"})",
        R"({"count": 2.5, "day": "2026-12-16"})",
        R"({"count": "3", "day": "2026-12-16"})",
        R"({"count": 20, "day": 20261216})",
        R"({"day": "2026-12-16"})",
        "[20]",
        "{not json",
    };
    int n = 0;
    for (const char* content : counters) {
        write("error-reports.json", content);
        record("damaged", "case " + std::string(1, static_cast<char>('a' + n++)));
        EXPECT_EQ(*counter(), R"({"count":1,"day":"2026-12-16"})") << content;
    }
    EXPECT_EQ(uploaded.size(), std::size(counters));

    // A valid counter is honoured: 19 leaves room for one more report, and the next is dropped.
    write("error-reports.json", R"({"count": 19, "day": "2026-12-16"})");
    record("damaged", "nineteen");
    EXPECT_EQ(*counter(), R"({"count":20,"day":"2026-12-16"})");
    record("damaged", "twenty");
    EXPECT_EQ(uploaded.size(), std::size(counters) + 1);
}

TEST_F(ReportRecord, RepeatsDifferingOnlyInNumbersAreSentOncePerRun) {
    // Both messages reduce to "exit code <n> after <n> ms", so the second is a repeat. Changing
    // the kind or the stack frame makes a new report, which gives three in all.
    record("codex-read", "exit code 3 after 120 ms", "at a (x.js:1:1)");
    record("codex-read", "exit code 4 after 7 ms", "at a (x.js:1:1)");
    EXPECT_EQ(uploaded.size(), 1u);
    record("claude-read", "exit code 4 after 7 ms", "at a (x.js:1:1)");
    record("codex-read", "exit code 4 after 7 ms", "at b (x.js:1:1)");
    EXPECT_EQ(uploaded.size(), 3u);
    // A dropped repeat does not count against the day.
    EXPECT_EQ(*counter(), R"({"count":3,"day":"2026-12-16"})");
}

TEST_F(ReportRecord, APendingReportStaysUntilItsUploadSucceeds) {
    ReportRequest req = request();
    req.keep_pending = true;
    upload_fails = true;
    record(req, "panic", "first");
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(read_file(dir / kPendingReportFile), uploaded[0]);

    upload_fails = false;
    // The file is checked right after the call, so the successful upload must have cleared it by
    // then.
    record(req, "panic", "second");
    ASSERT_EQ(uploaded.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / kPendingReportFile));
}

TEST(ReportText, CutsAndTagsCountCharacters) {
    EXPECT_EQ(cut_chars("äöü", 3), "äöü");
    // Four characters against a limit of three: two are kept and the ellipsis takes the third
    // place. Counting bytes would already cut the line above, where "äöü" takes six.
    EXPECT_EQ(cut_chars("äöüß", 3), "äö…");
    EXPECT_EQ(clean_tag("zh-Hant-TW-x-private-use", 16), "zh-Hant-TW-x-pri");
    // Drops the accented letter and the space but keeps underscore, dot and colon, unlike the
    // language tag, which loses its underscore.
    EXPECT_EQ(clean_tag("é_a.b:c d", 40), "_a.b:cd");
    EXPECT_EQ(today_utc_date().size(), 10u);
}

}  // namespace
}  // namespace gw
