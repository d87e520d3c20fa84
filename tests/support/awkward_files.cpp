/*
 * Puts awkward files where the program keeps its own and checks how the code under test copes with
 * them. The larger helpers build a fresh TempHome, place a file or link, run the caller's function
 * on that home, then inspect the files and the log. Results go through gtest macros, and a failed
 * ASSERT leaves only the helper it stands in, so the calling test runs on. Code that may block
 * runs under ends_promptly, which takes the FIFO's path so that it can release it.
 */
#include "awkward_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "temp_home.hpp"

namespace gw::test {

using namespace std::chrono_literals;

void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

bool is_fifo(const std::filesystem::path& path) {
    // Looks at the entry itself without following a link or opening it; opening a FIFO could block
    // the test.
    return std::filesystem::is_fifo(std::filesystem::symlink_status(path));
}

void make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
    std::filesystem::create_directories(path.parent_path());
    // O_TRUNC drops old content, so that the later growth from zero leaves nothing but a hole.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    // Needs a 64-bit off_t: kHugeFileSize is 2^32, which cut to 32 bits would be 0. EXPECT rather
    // than ASSERT, so that the descriptor is still closed on failure.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

const char* kind_name(Unusable kind) {
    return kind == Unusable::fifo ? "a FIFO" : "a huge file";
}

void place(Unusable kind, const std::filesystem::path& path) {
    if (kind == Unusable::fifo)
        make_fifo(path);
    else
        make_sparse_file(path, kHugeFileSize);
}

bool kept_aside(Unusable kind, const std::filesystem::path& path) {
    // Appended to the full name, since replace_extension would turn "settings.json" into
    // "settings.bad".
    const std::filesystem::path aside = path.string() + ".bad";
    // With an error_code, file_size on an absent file returns the largest value instead of
    // throwing, so the comparison is simply false.
    std::error_code error;
    const bool placed = kind == Unusable::fifo
                            ? test::is_fifo(aside)
                            : std::filesystem::file_size(aside, error) == kHugeFileSize;
    // symlink_status also sees a dangling link, which a plain exists(path) would report as a free
    // path.
    return placed && !std::filesystem::exists(std::filesystem::symlink_status(path));
}

void expect_unusable_files_set_aside(const std::string& name,
                                     const std::function<void(const TempHome&)>& read) {
    for (const Unusable kind : kUnusableFiles) {
        SCOPED_TRACE(kind_name(kind));
        TempHome home;
        const auto file = home.data_dir() / name;
        place(kind, file);
        // For the huge file the path is no FIFO; it matters only if the body overruns its
        // deadline.
        EXPECT_TRUE(ends_promptly([&] { read(home); }, file));
        EXPECT_TRUE(kept_aside(kind, file));
        // An absent log becomes an empty text, so the check fails instead of throwing.
        EXPECT_NE(home.read(home.poll_log()).value_or("").find(" " + name + " was not readable ("),
                  std::string::npos);
    }
    // Behind a link, the huge file is moved aside in its own folder and the link stays.
    SCOPED_TRACE("a huge file behind a link");
    TempHome home;
    const auto kept = home.path() / "dotfiles" / name;
    place(Unusable::huge, kept);
    const auto link = home.data_dir() / name;
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(kept, link);
    EXPECT_TRUE(ends_promptly([&] { read(home); }, link));
    EXPECT_TRUE(kept_aside(Unusable::huge, kept));
    // The link now leads nowhere, as its target has been moved, but its text must be unchanged.
    EXPECT_EQ(std::filesystem::read_symlink(link), kept);
    // The log has to give the full path here, because the kept file is not beside the link.
    EXPECT_NE(home.read(home.poll_log()).value_or("").find("; kept as " + kept.string() + ".bad"),
              std::string::npos);
}

void make_null_device(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << path;
}

bool is_null_device(const std::filesystem::path& path) {
    struct stat info {};
    // lstat does not follow links, so a link to such a device does not count; the node itself must
    // still be there and not have been replaced by a plain file.
    return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == ::makedev(1, 3);
}

void expect_written_through_link(const std::string& name, const std::string& old,
                                 const std::function<void(const TempHome&)>& write,
                                 const std::string& written) {
    namespace fs = std::filesystem;
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "a relative link to a link" : "an absolute link");
        TempHome home;
        home.write("dotfiles/" + name, old);
        // The process id in the name belongs to no process, so the leftover can be recognised as
        // abandoned. The scan at the end fails if the write does not clear it away.
        home.write("dotfiles/" + name + ".tmp-" + kDeadPid + "-0", "left by a killed write");
        const fs::path kept = home.path() / "dotfiles" / name;
        // Mode 0644, unlike the 0600 used for the files made above: a write that swaps in a new
        // file without carrying the mode over is caught.
        constexpr auto kSharedMode = fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read;
        fs::permissions(kept, kSharedMode);
        const fs::path file = home.data_dir() / name;
        fs::create_directories(file.parent_path());
        fs::path link_text = kept;
        if (relative) {
            fs::create_symlink(kept, home.path() / "linked");
            link_text = fs::relative(home.path() / "linked", file.parent_path());
        }
        fs::create_symlink(link_text, file);

        write(home);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        // read_symlink gives the stored text without resolving it, so a link rewritten to reach
        // the same file by another path also fails.
        EXPECT_EQ(fs::read_symlink(file), link_text);
        EXPECT_EQ(home.read("dotfiles/" + name), written);
        EXPECT_EQ(fs::status(kept).permissions(), kSharedMode);
        // Both folders are searched, since a temporary file could be left beside the link as well
        // as beside its target.
        for (const fs::path& folder : {kept.parent_path(), file.parent_path()})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                    << entry.path();
    }
}

void expect_damaged_link_copied_aside(const std::string& name, const std::string& damaged,
                                      const std::function<void(const TempHome&)>& read) {
    namespace fs = std::filesystem;
    TempHome home;
    home.write("dotfiles/" + name, damaged);
    const fs::path kept = home.path() / "dotfiles" / name;
    const fs::path file = home.data_dir() / name;
    fs::create_directories(file.parent_path());
    fs::create_symlink(kept, file);

    read(home);
    EXPECT_EQ(fs::read_symlink(file), kept);
    // The copy belongs beside the link, unlike the huge file above, which is moved within its
    // target's folder.
    const fs::path aside = file.string() + ".bad";
    // Not following links here shows that the content was copied and the link not merely renamed.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(aside)));
    EXPECT_EQ(home.read(aside), damaged);
    EXPECT_NE(home.read(home.poll_log())
                  .value_or("")
                  .find(" " + name + " was not readable; kept as " + name + ".bad\n"),
              std::string::npos);
}

bool ends_promptly(const std::function<void()>& body, const std::filesystem::path& fifo) {
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread worker([&] {
        // An exception leaving the body would end the whole process through std::terminate, so the
        // body must handle its own.
        body();
        ended.set_value();
    });
    // The answer is settled here: a body that ends only after being released below still counts as
    // late.
    const bool prompt = end.wait_for(30s) == std::future_status::ready;
    while (end.wait_for(10ms) != std::future_status::ready) {
        // A reader lets a waiting writer go, and a writer a waiting reader.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A non-blocking open for writing fails when the FIFO has no reader, so the reader above
        // must come first. Closing the writer then gives a body that is reading its end of file.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        if (reader >= 0) ::close(reader);
    }
    // The thread uses this function's locals by reference, so it must have ended before they go
    // out of scope.
    worker.join();
    return prompt;
}

// Reads the thread's capabilities, clears two of them and writes the set back, so the others stay
// as they were. The caller's thread keeps its own. A failed ASSERT returns from the lambda before
// the body, which therefore does not run with the override still in force.
void run_bound_by_file_permissions(const std::function<void()>& body) {
    std::thread bound([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 spreads the capability bits over several 32-bit words; CAP_TO_INDEX picks the
        // word and CAP_TO_MASK the bit. Clearing the effective set is enough, as that is the one
        // the kernel checks.
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        // Capabilities belong to each thread: the call changes this one only.
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        body();
    });
    bound.join();
}

}  // namespace gw::test
