/*
 * Checks how providers are detected from tools, files and stored keys, and how the results become
 * one set of flags. The fixture gives its tests a temporary home and a PATH of one empty folder;
 * tests plant fake tools step by step and ask the finders again after each step. Fixed places
 * outside the home cannot be redirected, so tests that need them empty skip, or leave out a check,
 * on a machine that has them. The remembered Codex path and the last flags outlive a single call,
 * so the order of steps within a test matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_tool.hpp"
#include "providers/codex/codex_cli.hpp"
#include "providers/detect/detect_all.hpp"
#include "providers/detect/find_executable.hpp"
#include "providers/detect/finders.hpp"
#include "providers/detect/github_client_id.hpp"
#include "providers/detect/key_presence.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using test::install_fake_tool;

// Whether this machine has something at a fixed candidate outside the home folder; a test that
// expects "not found" cannot say so on such a machine.
// The first of `paths` that this machine has, which a test that needs their absence names when
// it skips.
std::optional<std::string> machine_has(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (path_exists(path)) return path;
    }
    return std::nullopt;
}

// Slot states and the source-to-slot registry are separate maps, so a test can register a source
// whose slot is not loaded or has no entry.
class FakeKeys final : public KeyPresence {
  public:
    std::map<std::uint8_t, KeySlotState> slots;
    std::map<SourceId, std::uint8_t> registry;

    KeySlotState slot_state(std::uint8_t slot) const override {
        const auto it = slots.find(slot);
        // A slot without an entry reads as absent, so a default FakeKeys holds no key at all.
        return it == slots.end() ? KeySlotState::absent : it->second;
    }
    std::optional<std::uint8_t> keyed_slot(SourceId source) const override {
        const auto it = registry.find(source);
        if (it == registry.end()) return std::nullopt;
        return it->second;
    }
};

// A temporary home with PATH pointing at one empty folder inside it.
class Detection : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(path_dir());
        ::setenv("PATH", path_dir().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    fs::path path_dir() const { return home_.path() / "path-bin"; }
    std::string tool(const fs::path& relative) {
        return install_fake_tool(home_, relative, "exit 0\n");
    }

    test::TempHome home_;
    // Read while the fixture is constructed, before SetUp replaces PATH, so that TearDown can put
    // the original value back.
    std::string saved_path_ = std::getenv("PATH");
};

TEST_F(Detection, FindersTakeTheFirstExistingHomeCandidate) {
    const struct {
        const char* first;
        const char* second;
        std::optional<std::string> (*finder)();
    } cases[] = {
        {".local/bin/claude", ".claude/local/claude", find_claude_cli},
        {".grok/bin/grok", ".local/bin/grok", find_grok_cli},
        {".gemini/bin/agy", ".local/bin/agy", find_agy_cli},
    };
    // The second candidate is planted alone first and must be found; the first one then has to win
    // although the second still exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string second = tool(c.second);
        EXPECT_EQ(c.finder(), second);
        const std::string first = tool(c.first);
        EXPECT_EQ(c.finder(), first);
    }
    const std::string kiro = tool(".local/bin/kiro-cli");
    EXPECT_EQ(find_kiro_cli(), kiro);
}

TEST_F(Detection, CandidatesOnlyNeedToExistButOnPathOnlyRegularFilesCount) {
    fs::create_directories(home_.path() / ".local/bin/grok");  // a folder at a candidate
    EXPECT_EQ(find_grok_cli(), (home_.path() / ".local/bin/grok").string());

    // On PATH a folder named like the tool is passed over; the empty piece is a relative join.
    const fs::path first = home_.path() / "first";
    const fs::path second = home_.path() / "second";
    fs::create_directories(first / "gh");
    const std::string gh = install_fake_tool(home_, "second/gh", "exit 0\n");
    ::setenv("PATH", (first.string() + "::" + second.string()).c_str(), 1);
    // A gh at a fixed place could be found instead of the one on PATH, so only this check is left
    // out on such a machine.
    if (!machine_has({"/opt/homebrew/bin/gh", "/usr/local/bin/gh"})) {
        EXPECT_EQ(find_gh_cli(), gh);
    }
    EXPECT_EQ(find_executable({}, {}), std::nullopt);
    // The missing candidate is passed over and the search goes on along PATH: the folder first/gh
    // does not count, the empty piece gives nothing, and second/gh is the answer.
    EXPECT_EQ(find_executable({(home_.path() / "nothing").string()}, {"gh"}), gh);
}

TEST_F(Detection, WithAnEmptyHomeTheHomeCandidatesStartAtTheRoot) {
    ::setenv("HOME", "", 1);
    ::unsetenv("USERPROFILE");
    // With HOME empty and USERPROFILE unset there is nothing to put in front, so the candidate
    // comes back unchanged.
    EXPECT_EQ(home_candidate("/.grok/bin/grok"), "/.grok/bin/grok");
    EXPECT_EQ(find_jetbrains_quota_file(), std::nullopt);
}

TEST_F(Detection, ClaudeVersionFoldersCompareNumerically) {
    const fs::path versions = "Library/Application Support/Claude/claude-code";
    // Plants a program where the finder looks for it: one intermediate folder, here "bundle", lies
    // between the version folder and claude.app.
    const auto program = [&](const std::string& version) {
        return tool(versions / version / "bundle" / "claude.app/Contents/MacOS/claude");
    };
    if (const auto found = machine_has({"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}))
        GTEST_SKIP() << "this machine has " << *found;
    EXPECT_EQ(find_claude_cli(), std::nullopt);
    // Directly inside a version folder, without the intermediate entry: not found.
    tool(versions / "9.9.9" / "claude.app/Contents/MacOS/claude");
    // The 9.9.9 folder stays in place for the rest of the test, so if it counted it would also
    // beat each version planted below.
    EXPECT_EQ(find_claude_cli(), std::nullopt);

    program("2.1.9");
    const std::string newer = program("2.1.14");
    program("2.1");
    program("1.0.3-beta");
    // Parts compare as numbers: 14 beats 9, where text order would put 2.1.9 last. The shorter 2.1
    // and the lower 1.0.3-beta lose as well.
    EXPECT_EQ(find_claude_cli(), newer);
    const std::string longer = program("2.1.14.0");
    EXPECT_EQ(find_claude_cli(), longer);
    const std::string plus = program("+2.+2");
    // A plus sign in front of a part is accepted, so this reads as 2.2 and beats 2.1.14.0.
    EXPECT_EQ(find_claude_cli(), plus);
    program("2.99999999999999999999999");  // too large: counts as 2.0
    EXPECT_EQ(find_claude_cli(), plus);
    // A candidate program wins over every version folder.
    const std::string local = tool(".claude/local/claude");
    EXPECT_EQ(find_claude_cli(), local);
}

TEST_F(Detection, TheNewestJetbrainsQuotaFileWins) {
    const fs::path root = ".config/JetBrains";
    // Writes a quota file for one IDE folder and gives it an exact modification time, so the
    // result does not depend on how fast the files are written.
    const auto quota = [&](const std::string& ide, long seconds, long nanos) {
        const fs::path relative = root / ide / "options/AIAssistantQuotaManager2.xml";
        home_.write(relative, "<xml/>");
        // utimensat takes the access time first and the modification time second; both get the
        // same value.
        const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
        ::utimensat(AT_FDCWD, (home_.path() / relative).c_str(), times, 0);
        return (home_.path() / relative).string();
    };
    EXPECT_EQ(find_jetbrains_quota_file(), std::nullopt);
    quota("IdeaIC2024.1", 1'700'000'000, 5);
    // Same second as the IdeaIC file, so the nanoseconds decide: 7 beats 5. The WebStorm file has
    // far more nanoseconds but an earlier second, and loses.
    const std::string newest = quota("PyCharm2025.2", 1'700'000'000, 7);
    quota("WebStorm2023.3", 1'600'000'000, 999'999'999);
    // A folder with the quota file's name, made just now and so newer than the three files, must
    // not be taken for one.
    fs::create_directories(home_.path() / root / "Rider/options/AIAssistantQuotaManager2.xml");
    const auto found = find_jetbrains_quota_file();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, newest);
    EXPECT_EQ(found->modified.tv_nsec, 7);
}

TEST_F(Detection, CodexPathIsRememberedUntilItStopsBeingAFile) {
    if (const auto found = machine_has({"/opt/homebrew/bin/codex", "/usr/local/bin/codex"}))
        GTEST_SKIP() << "this machine has " << *found;
    EXPECT_FALSE(detect_codex());
    EXPECT_EQ(find_codex_cli(), std::nullopt);
    // Only on PATH, where npm's global install puts it: detection and the reader agree.
    const std::string on_path = tool("path-bin/codex");
    EXPECT_TRUE(detect_codex());
    EXPECT_EQ(find_codex_cli(), on_path);

    const std::string local = tool(".local/bin/codex");
    EXPECT_EQ(find_codex_cli(), on_path);  // remembered while it is still a file
    fs::remove(on_path);
    // The remembered path is no longer a file, so the search runs again and finds the home
    // candidate, which is remembered in its place.
    EXPECT_EQ(find_codex_cli(), local);
    EXPECT_EQ(remembered_codex_path(), local);
    fs::remove(local);
    // A remembered path whose file is gone does not count as detected, although it is still kept.
    EXPECT_FALSE(detect_codex());
    EXPECT_EQ(find_codex_cli(), std::nullopt);
    EXPECT_EQ(remembered_codex_path(), local);  // kept until a new one is found
    const std::string again = tool(".local/bin/codex");
    EXPECT_EQ(find_codex_cli(), again);
}

TEST_F(Detection, ProgramsOnlyOnPathAreFoundByEveryFinder) {
    if (const auto found =
            machine_has({"/opt/homebrew", "/usr/local/bin/claude", "/usr/local/bin/gh",
                         "/usr/local/bin/grok", "/usr/local/bin/kiro-cli"}))
        GTEST_SKIP() << "this machine has " << *found;
    const struct {
        const char* name;
        std::optional<std::string> (*finder)();
    } cases[] = {
        {"claude", find_claude_cli}, {"grok", find_grok_cli}, {"gh", find_gh_cli},
        {"kiro-cli", find_kiro_cli}, {"agy", find_agy_cli},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked before planting, so the hit that follows can only come from the tool just put on
        // PATH.
        EXPECT_EQ(c.finder(), std::nullopt);
        const std::string on_path = tool(fs::path("path-bin") / c.name);
        EXPECT_EQ(c.finder(), on_path);
    }
}

TEST_F(Detection, DetectAllDecidesEverySourceAndKeepsTheLastFlags) {
    if (const auto found =
            machine_has({"/opt/homebrew", "/usr/local/bin/codex", "/usr/local/bin/claude",
                         "/usr/local/bin/grok", "/usr/local/bin/gh", "/usr/local/bin/kiro-cli",
                         "/Applications"}))
        GTEST_SKIP() << "this machine has " << *found;
    FakeKeys keys;
    // Three kinds of registered slot: 1 is present, 3 is not loaded, and 6 has no entry and so
    // reads as absent. Only openrouter may come out detected.
    keys.registry = {{SourceId::openrouter, 1}, {SourceId::kimi, 3}, {SourceId::anthropic, 6}};
    keys.slots = {{0, KeySlotState::not_loaded},
                  {1, KeySlotState::present},
                  {3, KeySlotState::not_loaded},
                  {7, KeySlotState::present}};

    // Only a slot known to be present counts: a key not loaded yet is not.
    DetectionFlags want;
    want[SourceId::openrouter] = true;
    // Whole sets are compared, so a source flagged by mistake fails the test too. Slot 7 is
    // present here, but without a client id it sets no flag.
    EXPECT_EQ(detect_all(keys, std::nullopt), want);
    EXPECT_EQ(last_detection(), want);

    tool(".local/bin/codex");
    tool(".local/bin/claude");
    tool(".grok/bin/grok");
    tool(".local/bin/kiro-cli");
    // A folder alone is enough for Antigravity; no agy program is planted in this test.
    fs::create_directories(home_.path() / ".gemini/antigravity");
    // The quota file is empty: for detection its presence decides, not its content.
    home_.write(".config/JetBrains/IU/options/AIAssistantQuotaManager2.xml", "");
    fs::create_directories(home_.path() / "Applications/Manus Studio.app");
    // Slot 0 is now known to hold no key, so the flags expected below cannot come from it.
    keys.slots[0] = KeySlotState::absent;
    for (SourceId id : {SourceId::manus, SourceId::antigravity, SourceId::codex, SourceId::claude,
                        SourceId::grok, SourceId::kiro, SourceId::jetbrains, SourceId::copilot})
        want[id] = true;
    // A stored GitHub token counts for Copilot only with a client id built in.
    EXPECT_EQ(detect_all(keys, std::string("Iv1.abc")), want);
    // Only the client id is taken away, and no gh is planted yet, so Copilot is the one flag that
    // changes.
    want[SourceId::copilot] = false;
    EXPECT_EQ(detect_all(keys, std::nullopt), want);
    EXPECT_EQ(last_detection(), want);
    // The GitHub CLI alone is enough.
    install_fake_tool(home_, "path-bin/gh", "exit 0\n");
    want[SourceId::copilot] = true;
    EXPECT_EQ(detect_all(keys, std::nullopt), want);
}

TEST_F(Detection, ConcurrentDetectionsEachLeaveWholeFlags) {
    tool(".local/bin/codex");
    tool(".local/bin/kiro-cli");
    FakeKeys keys;
    // The result of a single undisturbed call is the standard for the threads below.
    const DetectionFlags want = detect_all(keys, std::nullopt);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // Nothing on disk changes during the rounds, so whichever thread stored the last
            // flags, they must equal `want`; a partly written set would show up as a difference.
            for (int round = 0; round < 20; ++round) {
                EXPECT_EQ(detect_all(keys, std::nullopt), want);
                EXPECT_TRUE(find_codex_cli());
                EXPECT_EQ(last_detection(), want);
            }
        });
    }
    // The threads use `keys` and `want` by reference, so they must end before these go out of
    // scope.
    for (auto& thread : threads)
        thread.join();
}

TEST_F(Detection, ManusNeedsAStoredKeyOrTheDesktopApplication) {
    if (const auto found = machine_has({"/Applications/Manus Studio.app"}))
        GTEST_SKIP() << "this machine has " << *found;
    FakeKeys keys;
    // No slot has an entry and the temporary home holds no application, so neither ground for
    // Manus is met.
    EXPECT_FALSE(detect_all(keys, std::nullopt)[SourceId::manus]);
    keys.slots[kManusKeySlot] = KeySlotState::present;
    EXPECT_TRUE(detect_all(keys, std::nullopt)[SourceId::manus]);
}

TEST(GithubClientId, AcceptsOnlyShortPlainIdentifiers) {
    // Blanks and line ends around an identifier are trimmed, as with Ov23li, but a blank inside, a
    // slash or a byte outside ASCII refuses the whole value. Nothing left after trimming is
    // refused too.
    const struct {
        const char* raw;
        std::optional<std::string> want;
    } cases[] = {
        {"Iv1.0a_b-C", "Iv1.0a_b-C"},  {"  Ov23li \n", "Ov23li"},   {"", std::nullopt},
        {"   ", std::nullopt},         {"has space", std::nullopt}, {"id/with/slash", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_github_client_id(c.raw), c.want) << c.raw;
    // The length limit is inclusive: 64 characters pass, 65 do not.
    EXPECT_EQ(valid_github_client_id(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(valid_github_client_id(std::string(65, 'a')), std::nullopt);
}

}  // namespace
}  // namespace gw
