#include "base/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "awkward_files.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using test::kDeadPid;

TEST(StaleTemporaryFiles, OnlyThoseOfProcessesThatNoLongerRunAreRemoved) {
    test::TempHome home;
    const fs::path folder = home.path() / "data";
    const std::string own = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {std::string("settings.json.tmp-") + kDeadPid + "-0", true},
        {std::string("history.jsonl.tmp-") + kDeadPid + "-12", true},
        {"settings.json.tmp-" + own + "-3", false},  // a write of a running process
        {std::string("settings.json.tmp-") + kDeadPid, false},
        {std::string("settings.json.tmp-") + kDeadPid + "-x", false},
        {std::string("settings.json.tmp-") + kDeadPid + "-1.bak", false},
        {std::string(".tmp-") + kDeadPid + "-1", false},
        {"settings.json.tmp-0-1", false},
        {"settings.json.tmp-99999999999-1", false},
        {"settings.json", false},
    };
    for (const Case& c : cases)
        home.write(fs::path("data") / c.name, "x");
    fs::create_directories(folder / (std::string("dir.tmp-") + kDeadPid + "-1"));

    remove_stale_temporary_files(folder);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(folder / (std::string("dir.tmp-") + kDeadPid + "-1")));

    remove_stale_temporary_files(home.path() / "missing");  // nothing to do, nothing thrown
}

using Outcome = FileRead::Outcome;

// The program's own files are opened without waiting on whatever is there, and read only when
// they are plain files within their limit.
TEST(DataFileRead, ReadsOnlyPlainFilesWithinTheLimit) {
    test::TempHome home;
    const fs::path dir = home.path() / "data";
    home.write("data/plain", "x");
    home.write("data/eleven", "eleven byte");
    fs::create_symlink(dir / "plain", dir / "link");
    fs::create_directory(dir / "folder");
    test::make_fifo(dir / "fifo");
    fs::create_symlink(dir / "fifo", dir / "fifo-link");
    test::make_sparse_file(dir / "huge", test::kHugeFileSize);
    struct Case {
        const char* name;
        std::uint64_t limit;
        Outcome outcome;
        std::string problem;
    };
    const Case cases[] = {
        {"plain", kFileReadLimit, Outcome::read, ""},
        {"missing", kFileReadLimit, Outcome::missing, "No such file or directory (os error 2)"},
        {"plain/below", kFileReadLimit, Outcome::missing, "No such file or directory (os error 2)"},
        {"fifo", kFileReadLimit, Outcome::not_a_file, "not a plain file"},
        // A user's link to where the file really is: followed, to a plain file only.
        {"link", kFileReadLimit, Outcome::read, ""},
        {"fifo-link", kFileReadLimit, Outcome::not_a_file, "not a plain file"},
        {"folder", kFileReadLimit, Outcome::unreadable, "Is a directory (os error 21)"},
        {"huge", kFileReadLimit, Outcome::too_large, "larger than 16 MiB"},
        {"eleven", 10, Outcome::too_large, "larger than 10 bytes"},
    };
    for (const Case& c : cases) {
        FileRead read;
        EXPECT_TRUE(test::ends_promptly([&] { read = read_data_file(dir / c.name, c.limit); },
                                        dir / "fifo"))
            << c.name;
        EXPECT_EQ(read.outcome, c.outcome) << c.name;
        EXPECT_EQ(read.problem(), c.problem) << c.name;
        EXPECT_EQ(read.bytes, c.outcome == Outcome::read ? "x" : "") << c.name;
    }
    // Files of other programs may be links; the bounds hold for them all the same.
    EXPECT_EQ(read_file(dir / "link"), "x");
    EXPECT_EQ(read_file(dir / "huge"), std::nullopt);
    EXPECT_TRUE(test::ends_promptly([&] { EXPECT_EQ(read_file(dir / "fifo"), std::nullopt); },
                                    dir / "fifo"));
}

// A link whose file is not there yet gets it; links that lead round in a circle are refused and
// stay as they were.
TEST(AtomicWrite, ThroughALinkToAMissingFileOrALoop) {
    test::TempHome home;
    const fs::path dir = home.path();
    fs::create_symlink("kept/settings.json", dir / "dangling");
    fs::create_directories(dir / "kept");
    EXPECT_EQ(write_file_atomic(dir / "dangling", "new"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "dangling")));
    EXPECT_EQ(home.read("kept/settings.json"), "new");

    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    EXPECT_EQ(write_file_atomic(dir / "loop-a", "new"), os_error_text(ELOOP));
    EXPECT_EQ(fs::read_symlink(dir / "loop-a"), "loop-b");
    EXPECT_EQ(fs::read_symlink(dir / "loop-b"), "loop-a");
}

// A link to a device node is how a user masks a file: no write replaces what is not a plain
// file, whether at the path or where a link there leads.
TEST(AtomicWrite, NeverReplacesWhatIsNotAPlainFile) {
    test::TempHome home;
    const fs::path dir = home.path();
    test::make_null_device(dir / "masks/null");
    test::make_fifo(dir / "masks/fifo");
    fs::create_directories(dir / "data");
    fs::create_symlink(dir / "masks/null", dir / "data/masked.json");
    fs::create_symlink(dir / "masks/fifo", dir / "data/fifo.json");
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {dir / "masks/null", "null is not a plain file; it is left as it is"},
        {dir / "masks/fifo", "fifo is not a plain file; it is left as it is"},
        {dir / "data/masked.json", "masked.json leads to " + (dir / "masks/null").string() +
                                       ", which is not a plain file; it is left as it is"},
        {dir / "data/fifo.json", "fifo.json leads to " + (dir / "masks/fifo").string() +
                                     ", which is not a plain file; it is left as it is"},
    };
    for (const Case& c : cases) {
        FileError answer;
        EXPECT_TRUE(test::ends_promptly([&] { answer = write_file_atomic(c.path, "{}"); },
                                        dir / "masks/fifo"));
        EXPECT_EQ(answer, c.error) << c.path;
    }
    EXPECT_TRUE(test::is_null_device(dir / "masks/null"));
    EXPECT_TRUE(test::is_fifo(dir / "masks/fifo"));
    EXPECT_EQ(fs::read_symlink(dir / "data/masked.json"), dir / "masks/null");
    EXPECT_EQ(fs::read_symlink(dir / "data/fifo.json"), dir / "masks/fifo");
    for (const fs::path& folder : {dir / "masks", dir / "data"})
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 2) << folder;
}

// The file a link leads to is the user's: it keeps the mode they gave it, and what killed writes
// of it left beside it goes at its next write, but nothing else there.
TEST(AtomicWrite, ThroughALinkKeepsTheModeAndClearsOnlyItsOwnLeftovers) {
    test::TempHome home;
    const fs::path dotfiles = home.path() / "dotfiles";
    const std::string own = std::to_string(::getpid());
    struct Leftover {
        std::string name;
        bool removed;
    };
    const Leftover leftovers[] = {
        {std::string("settings.json.tmp-") + kDeadPid + "-0", true},
        {std::string("settings.json.tmp-") + kDeadPid + "-41", true},
        {"settings.json.tmp-" + own + "-999999", false},  // a write still going on
        {std::string("other.json.tmp-") + kDeadPid + "-0", false},
        {std::string("settings.json.tmp-") + kDeadPid + "-0.keep", false},
    };
    for (const Leftover& leftover : leftovers)
        home.write(dotfiles / leftover.name, "x");
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read,
                                 fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::group_write}) {
        home.write(dotfiles / "settings.json", "{}");
        fs::permissions(dotfiles / "settings.json", mode);
        fs::create_symlink(dotfiles / "settings.json", home.path() / "settings.json");
        ASSERT_EQ(write_file_atomic(home.path() / "settings.json", "{\"a\":1}"), std::nullopt);
        EXPECT_EQ(fs::status(dotfiles / "settings.json").permissions(), mode);
        EXPECT_EQ(home.read(dotfiles / "settings.json"), "{\"a\":1}");
        fs::remove(home.path() / "settings.json");
    }
    for (const Leftover& leftover : leftovers)
        EXPECT_EQ(fs::exists(dotfiles / leftover.name), !leftover.removed) << leftover.name;
}

// A reader that found a file it cannot use sets it aside; by then a writer may have put a good
// file in its place, which must stay where it is.
TEST(SetAside, MovesOnlyTheFileThatWasMet) {
    test::TempHome home;
    const fs::path file = home.path() / "settings.json";
    home.write("settings.json", "{ broken");
    const FileRead stale = read_data_file(file);
    ASSERT_EQ(write_file_atomic(file, "{}"), std::nullopt);
    int error = 0;
    fs::path kept_as;
    EXPECT_EQ(set_aside(file, stale.identity, kept_as, error), SetAside::replaced_meanwhile);
    EXPECT_EQ(home.read("settings.json"), "{}");
    EXPECT_FALSE(fs::exists(home.path() / "settings.json.bad"));

    EXPECT_EQ(set_aside(file, read_data_file(file).identity, kept_as, error), SetAside::moved);
    EXPECT_EQ(kept_as, home.path() / "settings.json.bad");
    EXPECT_EQ(home.read("settings.json.bad"), "{}");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(set_aside(file, stale.identity, kept_as, error), SetAside::replaced_meanwhile);
}

TEST(AppendFile, RefusesAFifoAtOnce) {
    test::TempHome home;
    const fs::path fifo = home.path() / "history.jsonl";
    test::make_fifo(fifo);
    EXPECT_TRUE(
        test::ends_promptly([&] { EXPECT_NE(append_file(fifo, "x\n"), std::nullopt); }, fifo));
}

}  // namespace
}  // namespace gw
