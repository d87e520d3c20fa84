/*
 * Checks that one data folder is held by one running program at a time and that a later start can
 * reach the holder. `claim_data_folder` gives a hold, a `HeldElsewhere` or a refusal text; the
 * hold's `serve` then answers each `reopen_running_instance` call over a socket in the folder. The
 * tests use real locks and sockets under a temporary home, with both sides in the same process.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a fresh home and unpacks the claim's variant: `claim` for tests that expect to
// get the folder, `refusal` for those that expect an error text.
class SingleInstance : public ::testing::Test {
  protected:
    fs::path folder() const { return home.path() / "data"; }
    std::unique_ptr<InstanceHold> claim() {
        auto claim = claim_data_folder(folder());
        auto* hold = std::get_if<std::unique_ptr<InstanceHold>>(&claim);
        // The test is marked as failed but goes on with a null pointer, so callers check the
        // result before they use it.
        if (!hold) ADD_FAILURE() << "the folder was not claimed";
        return hold ? std::move(*hold) : nullptr;
    }
    std::string refusal() {
        auto claim = claim_data_folder(folder());
        const auto* text = std::get_if<std::string>(&claim);
        return text ? *text : "(not refused)";
    }

    test::TempHome home;
};

TEST_F(SingleInstance, ALaterStartFindsTheFolderHeldAndGetsTheAnswerOfTheRunningOne) {
    auto first = claim();
    ASSERT_TRUE(first);
    // The hold is exclusive even within one process: a second claim is turned away while `first`
    // lives.
    EXPECT_TRUE(std::holds_alternative<HeldElsewhere>(claim_data_folder(folder())));

    std::atomic<int> reopened{0};
    // The answer is made anew for each request, which the rising number shows. The counter is
    // atomic because the callback need not run on the test's thread.
    first->serve([&] { return "answer " + std::to_string(++reopened); });
    EXPECT_EQ(reopen_running_instance(folder(), 1s).text, "answer 1");
    EXPECT_EQ(reopen_running_instance(folder(), 1s).text, "answer 2");
    EXPECT_EQ(reopened, 2);

    struct stat info {};
    ASSERT_EQ(::stat((folder() / "instance.sock").c_str(), &info), 0);
    // Only the owner may connect to the socket or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstance, AStartWaitsForARunningProgramThatIsNotListeningYet) {
    auto first = claim();
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        first->serve([] { return std::string("ready now"); });
    });
    // The folder is held but nobody answers for the first 100 ms, so the caller has to keep trying
    // within its time limit. The 10 seconds are only an upper bound that leaves room for a slow
    // machine.
    EXPECT_EQ(reopen_running_instance(folder(), 10s).text, "ready now");
    later.join();
}

// Connections of this user that never say anything (far more than are served at once) cannot
// keep a later start from being answered.
TEST_F(SingleInstance, IdleConnectionsHoldUpNoLaterStart) {
    auto first = claim();
    ASSERT_TRUE(first);
    first->serve([] { return std::string("answered"); });
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder() / "instance.sock").string();
        // The extra byte copies the terminating zero along with the path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
            << i;
        idle.push_back(fd);
    }
    EXPECT_EQ(reopen_running_instance(folder(), 10s).text, "answered");
    // The idle connections stay open until the answer has arrived; closing them sooner would free
    // their places and prove nothing.
    for (const int fd : idle)
        ::close(fd);
}

TEST_F(SingleInstance, TheLockOfAProgramThatEndedIsTakenOver) {
    auto first = claim();
    first.reset();  // as when the process dies: its lock goes, its socket file stays
    ASSERT_TRUE(fs::exists(folder() / "instance.sock"));
    // The claim alone had already created the socket file, and it outlives the hold. With no time
    // to wait, the call must report that nobody answers, not take the file as a sign of life.
    const ReopenAnswer nobody = reopen_running_instance(folder(), 0ms);
    EXPECT_FALSE(nobody.text);
    EXPECT_NE(nobody.error.find("cannot reach the running program"), std::string::npos)
        << nobody.error;

    // Whatever the dead program left in its lock file does not matter.
    std::ofstream(folder() / "instance.lock") << "\x01garbage";
    auto second = claim();
    ASSERT_TRUE(second);
    second->serve([] { return std::string("taken over"); });
    EXPECT_EQ(reopen_running_instance(folder(), 1s).text, "taken over");
}

TEST_F(SingleInstance, ALockFileThatIsNotAPlainFileOfOursIsRefusedWithItsPath) {
    fs::create_directories(folder());
    const fs::path lock = folder() / "instance.lock";
    // Two kinds of wrong lock are tried: first a link that leads to a folder, then a folder
    // itself. The text must name the path, so that the user can find what is in the way.
    fs::create_directory_symlink(home.path(), lock);
    EXPECT_NE(refusal().find(lock.string()), std::string::npos) << refusal();
    fs::remove(lock);
    fs::create_directory(lock);
    EXPECT_NE(refusal().find(lock.string()), std::string::npos) << refusal();
    fs::remove(lock);
    std::ofstream(lock) << "123\n";
    // Giving a file to another user normally needs special rights, so without them this last check
    // is skipped.
    if (::chown(lock.c_str(), ::geteuid() + 1, ::getegid()) == 0) {  // only where we may
        EXPECT_NE(refusal().find("is not a file of this user"), std::string::npos) << refusal();
    }
}

TEST_F(SingleInstance, AFolderWithAPathLongerThanASocketAddressWorks) {
    // A Unix socket address on Linux holds 108 bytes of path. At 200 characters or more the full
    // path can't fit, so both `serve` and the later call have to reach the socket another way.
    fs::path deep = folder();
    while (deep.string().size() < 200)
        deep /= "a-long-folder-name";
    auto claim = claim_data_folder(deep);
    auto* hold = std::get_if<std::unique_ptr<InstanceHold>>(&claim);
    ASSERT_TRUE(hold);
    (*hold)->serve([] { return std::string("deep"); });
    EXPECT_EQ(reopen_running_instance(deep, 1s).text, "deep");
}

}  // namespace
}  // namespace gw
