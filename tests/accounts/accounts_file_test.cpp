/*
 * Checks how the accounts list is parsed, written, saved and updated. The parser tests separate
 * entries that are merely dropped from faults that spoil the whole list, which give no value
 * instead of an empty list. The file tests work in a temporary home and cover private permissions,
 * the ".bad" copy kept of a damaged file, links, and files that cannot be read. Together they pin
 * one rule: a save must not lose accounts that the program failed to understand.
 */
#include "accounts/accounts_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "awkward_files.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;

// Reduces a parse result to its ids for short comparisons. A failed parse gives the marker
// "(damaged)", so it cannot pass for a valid empty list.
std::vector<std::string> ids(const std::optional<std::vector<Account>>& accounts) {
    std::vector<std::string> result;
    if (!accounts) return {"(damaged)"};
    for (const Account& account : *accounts)
        result.push_back(account.id);
    return result;
}

// The number runs from 2 to 4 for either tool. The refused ids cover a leading zero, a number out
// of range, a capital letter, a trailing part, a missing number, an unknown tool and the empty
// string.
TEST(AccountIds, ExactlySixAreValid) {
    for (const char* id : {"claude-2", "claude-3", "claude-4", "codex-2", "codex-3", "codex-4"})
        EXPECT_TRUE(account_id_valid(id)) << id;
    for (const char* id : {"claude-02", "claude-5", "Claude-2", "claude-2-x", "claude-", "gemini-2",
                           "claude", "codex-1", ""})
        EXPECT_FALSE(account_id_valid(id)) << id;
    // Tool names are matched by exact case.
    EXPECT_EQ(account_tool_from_name("Claude"), std::nullopt);
    EXPECT_EQ(account_tool_from_name("codex"), AccountTool::codex);
}

TEST(AccountsParse, AcceptsTheToleratedForms) {
    using Ids = std::vector<std::string>;
    // Tolerated here are repeated byte order marks, records written as arrays, a tool given as an
    // object with a null value, unknown keys and a missing list. An entry with an invalid id, or
    // with a tool that does not match its id, is dropped alone: codex-2 under claude goes, and the
    // codex-2 under codex after it stays. The largest signed 64-bit number is still a valid
    // `added`.
    const std::pair<std::string, Ids> cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF {\"list\":[{\"id\":\"claude-2\",\"tool\":\"claude\"}]}",
         {"claude-2"}},
        {R"([[["codex-3","codex"]]])", {"codex-3"}},
        {R"({"list":[["claude-4",{"claude":null},-5,null,"pro"]]})", {"claude-4"}},
        {R"({"list":[{"id":"claude-5","tool":"claude"},{"id":"claude-02","tool":"claude"},)"
         R"({"id":"claude-2x","tool":"claude"},{"id":"claude-3","tool":"claude"}]})",
         {"claude-3"}},
        {R"({"list":[{"id":"codex-2","tool":"claude"},{"id":"codex-2","tool":"codex"}]})",
         {"codex-2"}},
        {R"({"list":[{"id":"claude-2","tool":"claude","added":1},)"
         R"({"id":"claude-2","tool":"claude","added":2}]})",
         {"claude-2"}},
        {R"({"list":[],"version":7})", {}},
        {R"({"other":1})", {}},
        {"[]", {}},
        {R"({"list":[{"id":"codex-4","tool":"codex","added":9223372036854775807,"x":[1]}]})",
         {"codex-4"}},
        // Keys the reader skips may repeat, at any level.
        {R"({"v":1,"list":[["codex-2","codex"]],"v":2})", {"codex-2"}},
        {R"({"other":{"a":1,"a":[{"list":0,"list":1}]},"list":[["codex-2","codex"]]})",
         {"codex-2"}},
        {R"({"list":[{"id":"claude-3","x":1,"tool":"claude","x":2,"meta":{"id":1,"id":2}}]})",
         {"claude-3"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ids(accounts_parse(text)), expected) << text;

    // Both entries have the same id, so the ids alone cannot show which was kept; the `added`
    // value can.
    const auto two = accounts_parse(
        R"({"list":[{"id":"claude-2","tool":"claude","added":1},{"id":"claude-2","tool":"claude","added":2}]})");
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)[0].added, 1);  // the first of a repeated id wins
    // In the array form the position names the field: id, tool, added, email, plan. The null in
    // fourth place is an empty email.
    const auto array_form =
        accounts_parse(R"({"list":[["claude-4",{"claude":null},-5,null,"pro"]]})");
    ASSERT_TRUE(array_form);
    EXPECT_EQ((*array_form)[0],
              (Account{"claude-4", AccountTool::claude, -5, std::nullopt, "pro"}));
}

TEST(AccountsParse, AnyBreakOfTheFormatEmptiesTheWholeList) {
    // In the first case the second entry is good, yet the whole list fails with the first. `added`
    // must be written as an integer, so 1.5, 1e3 and null all fail, and so does
    // 9223372036854775808, one above the signed 64-bit maximum. Repeating a known key fails,
    // although repeating a skipped one is allowed. An array record needs at least id and tool and
    // may not have a sixth field.
    const char* cases[] = {
        R"({"list":[{"id":"claude-2","tool":"gemini"},{"id":"claude-3","tool":"claude"}]})",
        R"({"list":[{"id":"claude-2","tool":"claude","added":1.5}]})",
        R"({"list":[{"id":"claude-2","tool":"claude","added":1e3}]})",
        R"({"list":[{"id":"claude-2","tool":"claude","added":null}]})",
        R"({"list":[{"id":"claude-2","tool":"claude","added":9223372036854775808}]})",
        R"({"list":[{"tool":"claude"}]})",
        R"({"list":[{"id":"claude-2"}]})",
        R"({"list":[{"id":2,"tool":"claude"}]})",
        R"({"list":[{"id":"claude-2","tool":"claude","email":5}]})",
        R"({"list":[{"id":"claude-2","tool":"claude","tool":"claude"}]})",
        R"({"list":[{"id":"claude-2","tool":{"claude":1}}]})",
        R"({"list":[{"id":"claude-2","tool":{"claude":null,"codex":null}}]})",
        R"({"list":[],"list":[]})",
        R"([[],[]])",
        R"({"list":[["claude-2","claude",0,null,null,6]]})",
        R"({"list":[["claude-2"]]})",
        R"({"list":["claude-2"]})",
        R"({"list":{}})",
        R"({"list":[]} x)",
        "\"list\"",
        "",
        " \r\n\t",
        "{\"list\":[{\"id\":\"claude-2\",\"tool\":\"claude\",\"email\":\"\xff\"}]}",
        R"({"list":[{"id":"claude-2","tool":"claude","plan":"a","plan":"b"}]})",
    };
    for (const char* text : cases)
        EXPECT_FALSE(accounts_parse(text)) << text;
    // The deep nesting sits under a key the reader skips, after a good list. Skipped values must
    // therefore be checked for depth too: 100,000 open brackets have to end in a refusal, not in
    // an exhausted stack.
    const std::string deep_skipped_value = R"({"list":[["codex-2","codex"]],"x":)" +
                                           std::string(100'000, '[') + std::string(100'000, ']') +
                                           "}";
    EXPECT_FALSE(accounts_parse(deep_skipped_value));
}

TEST(AccountsSerialise, WritesTheCompactForm) {
    EXPECT_EQ(accounts_serialise({}), R"({"list":[]})");
    // An empty email or plan is left out rather than written as null, while `added` is written
    // even when it is 0.
    EXPECT_EQ(accounts_serialise(
                  {Account{"claude-2", AccountTool::claude, 0, std::nullopt, std::nullopt}}),
              R"({"list":[{"id":"claude-2","tool":"claude","added":0}]})");
    // Covers a quote that needs escaping, a letter outside ASCII that is written as it is, a
    // negative time, and a plan without an email.
    const std::vector<Account> full = {
        {"codex-3", AccountTool::codex, 1765000000000, "a\"b@c.de", "plüs"},
        {"claude-4", AccountTool::claude, -1, std::nullopt, "max"}};
    const std::string text = accounts_serialise(full);
    EXPECT_EQ(
        text,
        R"({"list":[{"id":"codex-3","tool":"codex","added":1765000000000,"email":"a\"b@c.de",)"
        R"("plan":"plüs"},{"id":"claude-4","tool":"claude","added":-1,"plan":"max"}]})");
    // Reading the text back must give equal accounts in the same order.
    EXPECT_EQ(accounts_parse(text), full);
}

// Each test gets a fixture of its own, and with it a separate temporary home.
class AccountsFile : public ::testing::Test {
  protected:
    fs::path file() const { return home_.data_dir() / "accounts.json"; }
    test::TempHome home_;
};

TEST_F(AccountsFile, SavesPrivatelyAndLoadsBack) {
    const std::vector<Account> accounts = {
        {"claude-3", AccountTool::claude, 7, "x@y.z", std::nullopt}};
    ASSERT_EQ(accounts_save(home_.data_dir(), accounts), std::nullopt);
    EXPECT_EQ(accounts_load(home_.data_dir()), accounts);
    // The file may be read and written by its owner alone (0600), and the directory is open to its
    // owner alone (0700).
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(home_.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    // A first save has nothing to set aside, so no copy appears.
    EXPECT_FALSE(fs::exists(file().string() + ".bad"));
    // A directory that does not exist loads as no accounts, not as an error.
    EXPECT_TRUE(accounts_load(home_.path() / "elsewhere").empty());
}

TEST_F(AccountsFile, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
    // The JSON is well formed; the fraction in `added` is what makes the file damaged.
    const std::string damaged = R"({"list":[{"id":"claude-2","tool":"claude","added":1.5}]})";
    fs::create_directories(home_.data_dir());
    home_.write(fs::relative(file(), home_.path()), damaged);
    // Loading hides the damage behind an empty list, so saving has to notice it by itself and make
    // the copy.
    EXPECT_TRUE(accounts_load(home_.data_dir()).empty());
    ASSERT_EQ(accounts_save(home_.data_dir(), {Account{"codex-2", AccountTool::codex, 0,
                                                       std::nullopt, std::nullopt}}),
              std::nullopt);
    // The += joins ".bad" to the file name itself, where / would have made it a separate path
    // part.
    EXPECT_EQ(home_.read(fs::relative(file(), home_.path()) += ".bad"), damaged);
    EXPECT_EQ(ids(accounts_load(home_.data_dir())), std::vector<std::string>{"codex-2"});

    // A readable file is not copied aside.
    ASSERT_EQ(accounts_save(home_.data_dir(), {}), std::nullopt);
    // The copy still holds the first damaged text: the second save found a readable file and left
    // the copy alone.
    EXPECT_EQ(home_.read(fs::relative(file(), home_.path()) += ".bad"), damaged);
    EXPECT_EQ(home_.read(fs::relative(file(), home_.path())), R"({"list":[]})");
}

// Reading a FIFO that has no writer could block for good, so the load has to return without
// waiting for data.
TEST(AccountsFileKinds, AFifoOrAHugeFileReadsAsNoAccountsAtOnceAndIsKeptAside) {
    test::expect_unusable_files_set_aside("accounts.json", [](const test::TempHome& home) {
        EXPECT_TRUE(accounts_load(home.data_dir()).empty());
    });
}

// Replacing the path itself would turn the link into a plain file and leave its target with the
// old list, so the save has to reach the target.
TEST(AccountsFileKinds, ALinkedFileStaysALinkAndGetsTheNewAccounts) {
    const std::vector<Account> added = {{"codex-2", AccountTool::codex, 6, {}, {}}};
    test::expect_written_through_link(
        "accounts.json", R"({"list":[]})",
        [&](const test::TempHome& home) {
            EXPECT_EQ(accounts_save(home.data_dir(), added), std::nullopt);
            EXPECT_EQ(accounts_load(home.data_dir()), added);
        },
        accounts_serialise(added));
}

// The damaged file is the user's linked one: it is copied aside, and the link gets the change.
TEST(AccountsFileKinds, ADamagedLinkedFileStaysALinkWithACopyAside) {
    // The starting text breaks off inside the list, so it cannot be parsed.
    const std::vector<Account> added = {{"codex-2", AccountTool::codex, 6, {}, {}}};
    test::expect_damaged_link_copied_aside(
        "accounts.json", "{\"list\":[", [&](const test::TempHome& home) {
            EXPECT_EQ(accounts_save(home.data_dir(), added), std::nullopt);
            EXPECT_EQ(home.read("dotfiles/accounts.json"), accounts_serialise(added));
        });
}

// Accounts that exist but cannot be read are not lost to the next change: it is refused.
TEST_F(AccountsFile, AFileThatCannotBeReadIsNeverReplaced) {
    const std::vector<Account> kept = {{"claude-2", AccountTool::claude, 5, "a@b.c", "max"}};
    ASSERT_EQ(accounts_save(home_.data_dir(), kept), std::nullopt);
    // The file stays in place with its good content, but all its permission bits are taken away.
    fs::permissions(file(), fs::perms::none);
    test::run_bound_by_file_permissions([&] {
        // Loading gives an empty list here as well, so a caller cannot tell this from having no
        // accounts; the refusal has to come from the save.
        EXPECT_TRUE(accounts_load(home_.data_dir()).empty());
        EXPECT_EQ(accounts_save(home_.data_dir(), {{"codex-2", AccountTool::codex, 6, {}, {}}}),
                  "accounts.json cannot be read: Permission denied (os error 13)");
        // Its effect is judged below, by the content found once the file is readable again.
        account_record_identity(home_.data_dir(), "claude-2", "x@y.z", std::nullopt);
    });
    // The bits must be given back before the comparison, or the load would again give an empty
    // list.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(accounts_load(home_.data_dir()), kept);
    EXPECT_FALSE(fs::exists(file().string() + ".bad"));
}

TEST_F(AccountsFile, RecordsReportedIdentityWithoutClearingWhatIsKnown) {
    ASSERT_EQ(accounts_save(home_.data_dir(),
                            {Account{"claude-2", AccountTool::claude, 5, "old@x.y", "pro"}}),
              std::nullopt);
    // The write time is the evidence that no save took place, which equal content alone would not
    // show.
    const auto before = fs::last_write_time(file());
    // Three calls that must write nothing: one reports no identity, one repeats the known email,
    // and one names an account that is not in the list.
    account_record_identity(home_.data_dir(), "claude-2", std::nullopt, std::nullopt);
    account_record_identity(home_.data_dir(), "claude-2", "old@x.y", std::nullopt);
    account_record_identity(home_.data_dir(), "claude-3", "new@x.y", "max");
    EXPECT_EQ(fs::last_write_time(file()), before);
    EXPECT_EQ(accounts_load(home_.data_dir())[0].email, "old@x.y");

    // Only the plan is reported, so "pro" becomes "max" while the email and `added` stay as they
    // were.
    account_record_identity(home_.data_dir(), "claude-2", std::nullopt, "max");
    EXPECT_EQ(accounts_load(home_.data_dir()),
              (std::vector<Account>{{"claude-2", AccountTool::claude, 5, "old@x.y", "max"}}));
}

}  // namespace
}  // namespace gw
