/*
 * Checks how the last reading of a source is kept and shown again, both from its cache file and
 * from memory. A new reading is written to the file and shown without an age; when there is none,
 * the file is read and its age worked out from the time passed in. Errors follow a separate path:
 * a result is taken out of its slot once, and its error text is remembered until a good result
 * replaces it. The current time is always an argument, so the ages are exact.
 */
#include "refresh/source_cache.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "awkward_files.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000'000;

// Collects what is reported. The reporter holds a pointer to this object, so the object must stay
// in place for as long as the reporter is used; the texts are copied, as the views may not last.
struct Reports {
    std::vector<std::pair<std::string, std::string>> seen;
    FailureReporter reporter() {
        return
            [this](std::string_view tag, std::string_view text) { seen.emplace_back(tag, text); };
    }
};

// GoogleTest builds a new fixture for each test, so no test sees another's cache file.
class SourceCache : public ::testing::Test {
  protected:
    test::TempHome home;
    std::filesystem::path path() const { return home.path() / "last-codex.json"; }
};

TEST_F(SourceCache, AFreshReadingIsWrittenInKeyOrderAndShownWithoutAge) {
    Reports reports;
    const json reading = {{"rateLimits", {{"planType", "plus"}}}, {"b", 300.0}};
    const auto shown = cached_source_read(path(), reading, kNow, reports.reporter());
    EXPECT_EQ(shown.reading, reading);
    EXPECT_FALSE(shown.age_s);
    EXPECT_EQ(home.read("last-codex.json"),
              R"({"at":1700000000000,"data":{"b":300.0,"rateLimits":{"planType":"plus"}}})");
    EXPECT_TRUE(reports.seen.empty());

    // With no new reading the file just written is used, and 61'500 ms are cut to 61 s.
    const auto later = cached_source_read(path(), std::nullopt, kNow + 61'500, reports.reporter());
    EXPECT_EQ(later.reading, reading);
    EXPECT_EQ(later.age_s, 61);
}

TEST_F(SourceCache, OddFilesFollowTheirRules) {
    // Subtracting the smallest int64 from the current time would overflow. The difference stops at
    // the largest int64 instead, so the expected age is that value divided by 1000.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::string file;
        bool reading;
        std::optional<std::int64_t> age;
    };
    // A time 30 s ahead is accepted with an age of -30, but at 90 s ahead the reading is dropped.
    // A time that is no int64 integer keeps the reading and loses only the age, while missing data
    // loses only the reading: 1699999990000 still gives 10 s.
    const Case cases[] = {
        {"30 s in the future", R"({"at":1700000030000,"data":1})", true, -30},
        {"90 s in the future", R"({"at":1700000090000,"data":1})", false, std::nullopt},
        {"at as a float", R"({"at":1.5,"data":1})", true, std::nullopt},
        {"at as a text", R"({"at":"1700000000000","data":1})", true, std::nullopt},
        {"no data", R"({"at":1699999990000})", false, 10},
        {"far past", R"({"at":-9223372036854775808,"data":1})", true, kMax / 1000},
        {"beyond int64", R"({"at":18446744073709551615,"data":1})", true, std::nullopt},
        {"far future", R"({"at":9223372036854775807,"data":1})", false, std::nullopt},
        {"not an object", R"([1,2])", false, std::nullopt},
        {"not JSON", "{\"at\":", false, std::nullopt},
        {"nested too deep",
         R"({"at":1700000000000,"data":)" + std::string(100'000, '[') + std::string(100'000, ']') +
             "}",
         false, std::nullopt},
    };
    Reports reports;
    for (const auto& c : cases) {
        // The same file is overwritten for each case, so what is shown can come from that case
        // alone.
        home.write("last-codex.json", c.file);
        const auto shown = cached_source_read(path(), std::nullopt, kNow, reports.reporter());
        EXPECT_EQ(shown.reading.has_value(), c.reading) << c.name;
        EXPECT_EQ(shown.age_s, c.age) << c.name;
        EXPECT_FALSE(shown.error) << c.name;
    }
    std::filesystem::remove(path());
    EXPECT_FALSE(cached_source_read(path(), std::nullopt, kNow, reports.reporter()).reading);
}

// Every refresh reads the caches: a FIFO or a huge file in their place reads as no cache at
// once, and is set aside so the next refresh does not meet it again.
TEST(SourceCacheKinds, AFifoOrAHugeFileReadsAsNoCacheAtOnceAndIsKeptAside) {
    test::expect_unusable_files_set_aside("last-codex.json", [](const test::TempHome& home) {
        EXPECT_FALSE(read_cache_file(home.data_dir() / "last-codex.json"));
    });
}

TEST_F(SourceCache, AFailedWriteIsReportedAndTheReadingStillShown) {
    // A plain file where a folder is needed makes the write fail whatever rights the test runs
    // with, which removing permissions would not do for root.
    home.write("blocker", "a file where a folder should be");
    Reports reports;
    const auto shown = cached_source_read(home.path() / "blocker" / "last-codex.json", json{1},
                                          kNow, reports.reporter());
    EXPECT_EQ(shown.reading, json{1});
    // Stops the test here if the count is wrong, because the next lines index the first report.
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0].first, "cache-write");
    EXPECT_NE(reports.seen[0].second.find("(os error"), std::string::npos);
}

TEST_F(SourceCache, ReadCacheFileNeedsAnIntegerTimeAndData) {
    home.write("last-claude.json", R"({"at":5,"data":{"fiveHour":{}}})");
    const auto cached = read_cache_file(home.path() / "last-claude.json");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->at, 5);
    EXPECT_EQ(cached->data, (json{{"fiveHour", json::object()}}));
    // Stricter than cached_source_read: a time written as 5.0 is a float and gives nothing here,
    // while there such a reading is still shown without an age.
    for (const char* bad : {R"({"at":5.0,"data":1})", R"({"at":5})", R"({"data":1})", "5"}) {
        home.write("last-claude.json", bad);
        EXPECT_FALSE(read_cache_file(home.path() / "last-claude.json")) << bad;
    }
}

TEST(LastCachePath, NamesTheFileAfterTheId) {
    EXPECT_EQ(last_cache_path("/d", "codex-2"), std::filesystem::path("/d/last-codex-2.json"));
}

// Taking empties the slot, so the same result is not fresh twice. The error is kept in last, which
// is why later calls with an empty slot still return it, marked as not fresh.
TEST(TakeSourceResult, AnErrorStaysVisibleUntilTheNextFreshResult) {
    LastErrorText last;
    std::optional<SourceResult> entry = SourceResult{std::nullopt, "codex closed"};
    auto taken = take_source_result(entry, last);
    EXPECT_TRUE(taken.fresh);
    EXPECT_EQ(taken.error, "codex closed");
    EXPECT_FALSE(entry);
    for (int run = 0; run < 2; ++run) {
        taken = take_source_result(entry, last);
        EXPECT_FALSE(taken.fresh);
        EXPECT_EQ(taken.error, "codex closed");
        EXPECT_FALSE(taken.reading);
    }
    entry = SourceResult{json{1}, std::nullopt};
    taken = take_source_result(entry, last);
    EXPECT_TRUE(taken.fresh);
    EXPECT_EQ(taken.reading, json{1});
    // The good result has also cleared the remembered error, so an empty slot now gives none.
    EXPECT_FALSE(take_source_result(entry, last).error);
}

TEST(LastGoodReading, AgesInWholeSecondsNeverBelowZeroAndStampsGrok) {
    GuardedSourceState guarded;
    EXPECT_FALSE(last_good_reading(guarded, kNow, true).reading);
    guarded.state.error = "grok: timed out";
    guarded.state.last_good = json{{"usedPercent", 10}};
    // One millisecond short of a second counts as 0 s.
    guarded.state.last_good_at = kNow - 999;
    auto shown = last_good_reading(guarded, kNow, true);
    EXPECT_EQ(shown.age_s, 0);
    EXPECT_EQ((*shown.reading)["ageSeconds"], 0);
    EXPECT_EQ(shown.error, "grok: timed out");

    guarded.state.last_good_at = kNow - 61'500;
    shown = last_good_reading(guarded, kNow, true);
    EXPECT_EQ(shown.age_s, 61);
    EXPECT_EQ((*shown.reading)["ageSeconds"], 61);
    // The stamp goes into the returned copy; in the stored reading it would be kept along with the
    // data and soon be out of date.
    EXPECT_FALSE(guarded.state.last_good->contains("ageSeconds")) << "only the copy is stamped";

    // A reading from 120 s in the future gets age 0, unlike a cache file, where such a time would
    // drop the reading. Passing false leaves the reading itself unstamped.
    guarded.state.last_good_at = kNow + 120'000;
    EXPECT_EQ(last_good_reading(guarded, kNow, false).age_s, 0);
    EXPECT_FALSE(last_good_reading(guarded, kNow, false).reading->contains("ageSeconds"));
}

}  // namespace
}  // namespace gw
