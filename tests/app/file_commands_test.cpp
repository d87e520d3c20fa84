#include "app/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatcher.hpp"
#include "awkward_files.hpp"
#include "recording_reply.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kBom = "\xEF\xBB\xBF";

class FileCommands : public ::testing::Test {
  protected:
    void SetUp() override { register_file_commands(); }

    test::Answer call(const std::string& name, const json& args = json::object()) {
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(dispatch_command(name, args, reply));
        EXPECT_TRUE(reply->answered()) << name << " must answer at once";
        return reply->wait();
    }

    fs::path file(const char* name) const { return home.data_dir() / name; }
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    test::TempHome home;
};

TEST_F(FileCommands, SettingsWriteStoresTheTextAsGivenPrivately) {
    for (const char* text : {"{\"b\": 1,\n \"a\": [true]}  ", "[1, 2]", "42"}) {
        EXPECT_EQ(call("settings_write", {{"text", text}}).value, json(nullptr)) << text;
        EXPECT_EQ(home.read(file("settings.json")), text);
        EXPECT_EQ(call("settings_read").value, json(text)) << text;
    }
    EXPECT_EQ(mode(home.data_dir()), 0700u);
    EXPECT_EQ(mode(file("settings.json")), 0600u);
    // Nothing is left behind beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir()), {}), 1);
}

TEST_F(FileCommands, SettingsWriteRefusesTextThatIsNotJsonAndKeepsTheStoredFile) {
    call("settings_write", {{"text", "{\"dock\": false}"}});
    for (const std::string& text :
         {std::string("{ oops"), kBom + "{}", std::string(""), std::string("{} {}")}) {
        const test::Answer answer = call("settings_write", {{"text", text}});
        ASSERT_TRUE(answer.error) << text;
        EXPECT_NE(answer.error->find("line 1, column"), std::string::npos) << *answer.error;
        EXPECT_EQ(home.read(file("settings.json")), "{\"dock\": false}");
    }
    EXPECT_EQ(*call("settings_write", {{"text", "{ oops"}}).error,
              "parse error at line 1, column 3: syntax error while parsing object key - invalid "
              "literal; last read: '{ o'; expected string literal");
    EXPECT_NE(call("settings_write", {{"text", "{\n\"a\": }"}}).error->find("line 2, column"),
              std::string::npos);
}

TEST_F(FileCommands, SettingsWriteRefusesTextTooDeepToBeReadBackSafely) {
    call("settings_write", {{"text", "{\"dock\": false}"}});
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_EQ(call("settings_write", {{"text", deep}}).error, "JSON nested deeper than 256 levels");
    EXPECT_EQ(home.read(file("settings.json")), "{\"dock\": false}");
}

TEST_F(FileCommands, SettingsReadAnswersTheLoadedText) {
    EXPECT_EQ(call("settings_read").value, json("{}"));
    home.write(file("settings.json"), kBom + "{\"a\":1}");
    EXPECT_EQ(call("settings_read").value, json(kBom + "{\"a\":1}"));
    home.write(file("settings.json"), "{ broken");
    EXPECT_EQ(call("settings_read").value, json("{}"));
    EXPECT_EQ(home.read(file("settings.json.bad")), "{ broken");
}

TEST_F(FileCommands, SettingsWriteAnswersTheFileSystemErrorWhenTheFolderIsAFile) {
    home.write(home.data_dir(), "not a folder");
    EXPECT_EQ(call("settings_write", {{"text", "{}"}}).error, "Not a directory (os error 20)");
    EXPECT_EQ(home.read(home.data_dir()), "not a folder");
}

// The page's settings and history are the user's: a file there that cannot be read is never
// replaced, and the page is told why.
TEST_F(FileCommands, FilesThatCannotBeReadAreNotReplacedAndTheAnswerSaysWhy) {
    home.write(file("settings.json"), "{\"dock\": false}");
    home.write(file("history.jsonl"), "{\"at\":1}\n");
    for (const char* name : {"settings.json", "history.jsonl"})
        fs::permissions(file(name), fs::perms::none);
    test::run_bound_by_file_permissions([&] {
        EXPECT_EQ(call("settings_write", {{"text", "{}"}}).error,
                  "settings.json cannot be read: Permission denied (os error 13)");
        EXPECT_EQ(call("history_replace", {{"text", ""}}).error,
                  "history.jsonl cannot be read: Permission denied (os error 13)");
    });
    for (const char* name : {"settings.json", "history.jsonl"})
        fs::permissions(file(name), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(home.read(file("settings.json")), "{\"dock\": false}");
    EXPECT_EQ(home.read(file("history.jsonl")), "{\"at\":1}\n");
}

TEST_F(FileCommands, HistoryAppendAddsLinesAsGiven) {
    for (const char* line : {"x", "x", "", "a\nb"}) {
        EXPECT_EQ(call("history_append", {{"line", line}}).value, json(nullptr));
    }
    EXPECT_EQ(home.read(file("history.jsonl")), "x\nx\n\na\nb\n");
    EXPECT_EQ(call("history_read").value, json("x\nx\n\na\nb\n"));
    EXPECT_EQ(mode(file("history.jsonl")), 0600u);
    EXPECT_EQ(mode(home.data_dir()), 0700u);
}

TEST_F(FileCommands, HistoryReadHidesEveryProblemBehindEmptyText) {
    EXPECT_EQ(call("history_read").value, json(""));
    home.write(file("history.jsonl"), "{\"at\":1}\n\xFF\n");
    EXPECT_EQ(call("history_read").value, json(""));
    fs::remove(file("history.jsonl"));
    fs::create_directory(file("history.jsonl"));
    EXPECT_EQ(call("history_read").value, json(""));
}

TEST_F(FileCommands, HistoryReplaceRewritesWholeButCreatesNoFolder) {
    EXPECT_EQ(call("history_replace", {{"text", "a\n"}}).error,
              "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(home.data_dir()));

    call("history_append", {{"line", "old"}});
    EXPECT_EQ(call("history_replace", {{"text", "new\n"}}).value, json(nullptr));
    EXPECT_EQ(home.read(file("history.jsonl")), "new\n");
    EXPECT_EQ(call("history_replace", {{"text", ""}}).value, json(nullptr));
    EXPECT_EQ(home.read(file("history.jsonl")), "");
    EXPECT_EQ(mode(file("history.jsonl")), 0600u);
}

}  // namespace
}  // namespace gw
