#include "base/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "awkward_files.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

// No Linux process can have this id: it is above the kernel's largest pid limit.
constexpr const char* kDeadPid = "2147483646";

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

// A reader that found a file it cannot use sets it aside; by then a writer may have put a good
// file in its place, which must stay where it is.
TEST(SetAside, MovesOnlyTheFileThatWasMet) {
    test::TempHome home;
    const fs::path file = home.path() / "settings.json";
    home.write("settings.json", "{ broken");
    const FileRead stale = read_data_file(file);
    ASSERT_EQ(write_file_atomic(file, "{}"), std::nullopt);
    int error = 0;
    EXPECT_EQ(set_aside(file, stale.identity, error), SetAside::replaced_meanwhile);
    EXPECT_EQ(home.read("settings.json"), "{}");
    EXPECT_FALSE(fs::exists(home.path() / "settings.json.bad"));

    EXPECT_EQ(set_aside(file, read_data_file(file).identity, error), SetAside::moved);
    EXPECT_EQ(home.read("settings.json.bad"), "{}");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(set_aside(file, stale.identity, error), SetAside::replaced_meanwhile);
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
