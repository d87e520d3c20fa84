#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/process.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

// Runs the probe inside a private session bus with a fresh, unlocked keyring of its own under
// the temporary home; nothing of the machine's own keyrings is touched.
std::string in_private_keyring(const test::TempHome& home, const std::string& probe_runs) {
    ChildCommand command;
    command.program = "/usr/bin/dbus-run-session";
    command.args = {
        "--", "/bin/sh", "-c",
        "printf 'gw-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && " +
            probe_runs};
    command.set_env("HOME", home.path().string());
    command.set_env("XDG_RUNTIME_DIR", home.path().string());
    command.set_env("PROBE", GW_KEY_STORE_PROBE);
    int error = 0;
    auto child = ChildProcess::start(command, error);
    if (!child) return "could not start: " + std::to_string(error);
    ChildProcess::Drained drained;
    const auto end = child->drain(
        64 * 1024, std::chrono::steady_clock::now() + std::chrono::seconds(60), drained);
    child->signal_group(SIGKILL);
    if (end != ChildProcess::DrainEnd::finished || drained.status.code != 0)
        return "failed: " + drained.out + drained.err;
    return drained.out;
}

TEST(SecretServiceKeyStore, StoresReplacesReadsAndDeletesItemsInARealKeyring) {
    if (access("/usr/bin/dbus-run-session", X_OK) != 0)
        GTEST_SKIP()
            << "dbus-run-session is not installed (package dbus); scripts/setup.sh installs it";
    test::TempHome home;
    ASSERT_EQ(chmod(home.path().c_str(), 0700), 0);
    // The second probe is another process: what it reads came from the keyring, not from memory.
    const std::string out = in_private_keyring(
        home,
        "\"$PROBE\" read 1 erase 1 write 1 ' first ' write 1 ' sk-or-123 ' write 5 admin && "
        "\"$PROBE\" read 1 read 5 read 2 erase 1 read 1 erase 1 read 5");
    EXPECT_EQ(out,
              "none\n"
              "missing\n"
              "written\n"
              "written\n"
              "written\n"
              "value [ sk-or-123 ]\n"
              "value [admin]\n"
              "none\n"
              "erased\n"
              "none\n"
              "missing\n"
              "value [admin]\n");
}

}  // namespace
}  // namespace gw
