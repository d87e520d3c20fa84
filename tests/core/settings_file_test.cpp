/*
 * Runs the loading, storing and flag reading of settings.json against real files in a temporary
 * home. Most tests plant a file, load it, and then look at three places: the answer, the copy kept
 * as settings.json.bad, and the poll log. Missing, blank or unusable settings are answered as
 * "{}", but only damaged or oversized files are set aside, and one that cannot be read for lack of
 * permission is noted and left alone. The later tests repeat this through symbolic links, where
 * the link itself must survive.
 */
#include "core/settings_file.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "awkward_files.hpp"
#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

const std::string kBom = "\xEF\xBB\xBF";
// The message as logged_messages returns it, without the time that starts the line in the log.
const std::string kBadLine = "settings.json was not readable; kept as settings.json.bad";

// GoogleTest builds a new fixture for each test, so each starts with a home of its own. store
// writes the file directly, not through settings_store, so that a test can plant broken bytes.
class SettingsFile : public ::testing::Test {
  protected:
    test::TempHome home;
    std::filesystem::path settings() const { return home.data_dir() / "settings.json"; }
    void store(const std::string& text) const { home.write(settings(), text); }
};

// Blank is not damage: the answer is the same as for a missing file, and not even the log file
// comes into being.
TEST_F(SettingsFile, MissingOrBlankReadsAsEmptyObjectWithoutCopyOrLog) {
    EXPECT_EQ(settings_load(home.data_dir()), "{}");
    store(" \n\t ");
    EXPECT_EQ(settings_load(home.data_dir()), "{}");
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bad"));
    EXPECT_FALSE(std::filesystem::exists(home.poll_log()));
}

// The text is checked as JSON but answered byte for byte: two byte order marks and the blanks
// around [1,2] come back too. An array or a bare number passes as well as an object.
TEST_F(SettingsFile, AnyJsonValueIsAnsweredUnchangedWithItsBoms) {
    for (const std::string& text :
         {kBom + "{\"a\":1}", kBom + kBom + " [1,2] ", std::string("42")}) {
        store(text);
        EXPECT_EQ(settings_load(home.data_dir()), text);
    }
}

TEST_F(SettingsFile, InvalidUtf8IsReplacedNotRejected) {
    store("{\"name\":\"a\xFF\"}");
    // The one byte FF becomes EF BF BD, the three bytes of U+FFFD, and the string around it stays
    // as it was.
    EXPECT_EQ(settings_load(home.data_dir()), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

// Takes lines of the form "seconds message" and returns the messages, so that tests can compare
// them without knowing the time. A malformed line fails the calling test.
std::vector<std::string> logged_messages(const std::string& log) {
    std::istringstream lines(log);
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
        const auto blank = line.find(' ');
        EXPECT_NE(blank, std::string::npos) << line;
        // The next check alone would let a line through that starts with a blank, as both
        // positions would then be 0.
        EXPECT_GT(blank, 0u) << line;
        EXPECT_EQ(line.find_first_not_of("0123456789"), blank) << "no seconds in: " << line;
        // EXPECT does not stop the function, and npos + 1 wraps to 0, which would pass the whole
        // line off as a message.
        if (blank != std::string::npos) messages.push_back(line.substr(blank + 1));
    }
    return messages;
}

TEST_F(SettingsFile, BrokenFileIsSetAsideAndLoggedOnceThenTheFreshFileIsRead) {
    store("{ oops");
    EXPECT_EQ(settings_load(home.data_dir()), "{}");
    EXPECT_EQ(home.read(home.data_dir() / "settings.json.bad"), "{ oops");
    EXPECT_FALSE(std::filesystem::exists(settings()));
    // The broken file has been moved away by now, so this load finds none and has nothing more to
    // log.
    EXPECT_EQ(settings_load(home.data_dir()), "{}");
    const std::string log = home.read(home.poll_log()).value_or("");
    EXPECT_EQ(logged_messages(log), std::vector<std::string>{kBadLine});
    // getline reads a last line without its newline just the same, so the ending needs a check of
    // its own.
    EXPECT_TRUE(log.ends_with("\n"));

    store("{\"dock\":false}");
    EXPECT_EQ(settings_load(home.data_dir()), "{\"dock\":false}");
    EXPECT_EQ(home.read(home.data_dir() / "settings.json.bad"), "{ oops");
}

TEST_F(SettingsFile, TooDeepOrTooLargeFilesAreTreatedAsUnreadable) {
    // At 200,000 bytes this is far below the 16 MiB limit, so it is the depth that gets it
    // refused; the next text is 20 MiB and 8 bytes and fails by size.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string huge = "{\"a\":\"" + std::string(20 * 1024 * 1024, 'x') + "\"}";
    for (const std::string& text : {deep, huge}) {
        store(text);
        EXPECT_EQ(settings_load(home.data_dir()), "{}");
        // The load has already moved the file away, so the flag is read without settings and takes
        // its default, true.
        EXPECT_TRUE(settings_flag(home.data_dir(), "dock"));
        // In the second round this is the huge file's size: a newer damaged file replaces the copy
        // kept before.
        EXPECT_EQ(home.read(home.data_dir() / "settings.json.bad")->size(), text.size());
        EXPECT_FALSE(std::filesystem::exists(settings()));
    }
    EXPECT_EQ(
        logged_messages(home.read(home.poll_log()).value_or("")),
        (std::vector<std::string>{
            kBadLine,
            "settings.json was not readable (larger than 16 MiB); kept as settings.json.bad"}));
}

// What another program left at settings.json is read at once as no settings, set aside and
// noted, so that every later load finds the page's own file or none.
TEST(SettingsFileKinds, AFifoOrAHugeFileReadsAsEmptyAtOnceAndIsKeptAside) {
    test::expect_unusable_files_set_aside("settings.json", [](const test::TempHome& home) {
        EXPECT_EQ(settings_load(home.data_dir()), "{}");
    });
}

// A load that met a broken file sets aside those very bytes, never a good file that the page
// stored in their place in the meantime.
TEST_F(SettingsFile, ABrokenFileIsSetAsideOnlyWhileItIsStillTheOneThatWasRead) {
    store("{ oops");
    const FileRead broken = load_data_file(settings());
    ASSERT_EQ(settings_store(home.data_dir(), "{\"dock\":false}"), std::nullopt);
    // Replays a race in one thread: broken still describes "{ oops", while the path already holds
    // the page's new text. Moving whatever is at the path would lose good settings.
    set_aside_damaged(settings(), broken);
    EXPECT_EQ(settings_load(home.data_dir()), "{\"dock\":false}");
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bad"));
    EXPECT_EQ(home.read(home.poll_log()), std::nullopt);
}

// Settings that exist but cannot be read are the user's still: they read as none, are noted
// once, and are never replaced.
TEST_F(SettingsFile, AFileThatCannotBeReadIsNotedOnceAndNeverReplaced) {
    const std::string kept = "{\"dock\":false}";
    store(kept);
    std::filesystem::permissions(settings(), std::filesystem::perms::none);
    const std::string why = "settings.json cannot be read: Permission denied (os error 13)";
    // Permission bits do not hold back root, so the checks inside are true only for a process that
    // is bound by them.
    test::run_bound_by_file_permissions([&] {
        EXPECT_EQ(settings_load(home.data_dir()), "{}");
        EXPECT_TRUE(settings_flag(home.data_dir(), "dock"));
        EXPECT_EQ(settings_store(home.data_dir(), "{}"), why);
    });
    // Reading the file back below needs the permission again.
    std::filesystem::permissions(
        settings(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(home.read(settings()), kept);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bad"));
    // The load, the flag and the refused store all met the same unreadable file, yet the log holds
    // one line.
    EXPECT_EQ(logged_messages(home.read(home.poll_log()).value_or("")),
              std::vector<std::string>{why});
    EXPECT_EQ(settings_load(home.data_dir()), kept);
}

TEST(SettingsFileKinds, ALinkedFileStaysALinkAndGetsTheNewSettings) {
    test::expect_written_through_link(
        "settings.json", R"({"lang":"de"})",
        [](const test::TempHome& home) {
            EXPECT_EQ(settings_load(home.data_dir()), R"({"lang":"de"})");
            EXPECT_EQ(settings_store(home.data_dir(), R"({"lang":"fr"})"), std::nullopt);
        },
        R"({"lang":"fr"})");
}

TEST(SettingsFileKinds, ABrokenLinkedFileStaysALinkWithACopyAside) {
    test::expect_damaged_link_copied_aside(
        "settings.json", "{ broken", [](const test::TempHome& home) {
            EXPECT_EQ(settings_load(home.data_dir()), "{}");
            // The damaged text is copied, not moved, so the file the link leads to keeps its
            // bytes.
            EXPECT_EQ(home.read("dotfiles/settings.json"), "{ broken");
        });
}

// The link stays, so every load meets the damaged file again: loads from every thread, over and
// over, keep it aside and log it once, until it changes; a copy an earlier run kept is not
// logged again.
TEST(SettingsFileKinds, ABrokenLinkedFileIsKeptAsideAndLoggedOnceUntilItChanges) {
    const auto link_to = [](const test::TempHome& home, const std::string& damaged) {
        home.write("dotfiles/settings.json", damaged);
        std::filesystem::create_directories(home.data_dir());
        std::filesystem::create_symlink(home.path() / "dotfiles/settings.json",
                                        home.data_dir() / "settings.json");
    };
    const auto load_often = [](const test::TempHome& home) {
        // The threads join when this vector is destroyed at the end of the lambda, so all 8 * 25 =
        // 200 loads are over before the caller looks at the copy and the log.
        std::vector<std::jthread> loaders;
        for (int i = 0; i < 8; ++i)
            loaders.emplace_back([&] {
                for (int n = 0; n < 25; ++n)
                    EXPECT_EQ(settings_load(home.data_dir()), "{}");
            });
    };
    const auto bad = [](const test::TempHome& home) {
        return home.read(home.data_dir() / "settings.json.bad");
    };
    const auto logged = [](const test::TempHome& home) {
        return logged_messages(home.read(home.poll_log()).value_or(""));
    };

    test::TempHome home;
    link_to(home, "{ broken");
    load_often(home);
    EXPECT_EQ(bad(home), "{ broken");
    EXPECT_EQ(logged(home), std::vector<std::string>{kBadLine});

    // Different damaged bytes count as new damage: the copy is replaced and a second line is
    // logged.
    home.write("dotfiles/settings.json", "{ broken again");
    load_often(home);
    EXPECT_EQ(bad(home), "{ broken again");
    EXPECT_EQ(logged(home), (std::vector<std::string>{kBadLine, kBadLine}));

    test::TempHome later;
    link_to(later, "{ broken");
    // A copy with the same bytes is in place before the first load, as after an earlier run, so
    // there is nothing new to log.
    later.write(later.data_dir() / "settings.json.bad", "{ broken");
    load_often(later);
    EXPECT_EQ(bad(later), "{ broken");
    EXPECT_EQ(later.read(later.poll_log()), std::nullopt);
}

// The huge file is moved aside where the link leads; the settings written next take its place
// with the mode the user gave it.
TEST(SettingsFileKinds, SettingsWrittenAfterAHugeLinkedFileKeepItsMode) {
    namespace fs = std::filesystem;
    test::TempHome home;
    const fs::path kept = home.path() / "dotfiles" / "settings.json";
    test::make_sparse_file(kept, test::kHugeFileSize);
    // Mode 0644.
    constexpr auto kSharedMode = fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read;
    fs::permissions(kept, kSharedMode);
    const fs::path link = home.data_dir() / "settings.json";
    fs::create_directories(link.parent_path());
    fs::create_symlink(kept, link);

    EXPECT_EQ(settings_load(home.data_dir()), "{}");
    // The huge file has left this path, so the store below creates a new file and cannot keep the
    // mode merely by writing in place.
    ASSERT_TRUE(test::kept_aside(test::Unusable::huge, kept));
    EXPECT_EQ(settings_store(home.data_dir(), R"({"lang":"fr"})"), std::nullopt);
    EXPECT_EQ(fs::read_symlink(link), kept);
    EXPECT_EQ(home.read(kept), R"({"lang":"fr"})");
    EXPECT_EQ(fs::status(kept).permissions(), kSharedMode);
}

TEST_F(SettingsFile, UnicodeWhiteSpaceOnlyReadsAsEmpty) {
    // None of these three characters is white space in JSON, so a parser would call the text
    // broken; the blank test has to go by Unicode white space.
    store("\u3000\u00A0\u2028 \n");
    EXPECT_EQ(settings_load(home.data_dir()), "{}");
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bad"));
    EXPECT_TRUE(std::filesystem::exists(settings()));
}

// The flag defaults to true: the string "false", 0, null, a missing key, a value that is no object
// and broken text all leave it on. Leading byte order marks do not hide a real false.
TEST_F(SettingsFile, FlagIsFalseOnlyForTheLiteralFalse) {
    struct Case {
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {"{\"dock\": false}", false},
        {kBom + kBom + "{\"dock\": false}", false},
        {"{\"dock\": \"false\"}", true},
        {"{\"dock\": 0}", true},
        {"{\"dock\": null}", true},
        {"{\"dock\": true}", true},
        {"{}", true},
        {"[false]", true},
        {"{ broken", true},
    };
    for (const Case& c : cases) {
        store(c.text);
        EXPECT_EQ(settings_flag(home.data_dir(), "dock"), c.expected) << c.text;
    }
}

TEST(PollLog, WritesNothingWithoutAHome) {
    test::TempHome home;
    ::setenv("HOME", "", 1);
    ::unsetenv("USERPROFILE");
    // An empty HOME counts as no home, so neither function answers with a directory.
    EXPECT_TRUE(app_data_dir().empty());
    EXPECT_FALSE(log_dir().has_value());
}

}  // namespace
}  // namespace gw
