#include "base/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace gw
