/*
 * Covers finding the desktop's notification settings program on a search path and starting it.
 * Small shell scripts carrying the real programs' names are installed in folders under a temporary
 * home, and the lookup gets those folders and a desktop name as plain strings, so the machine's
 * own PATH and desktop play no part. The opening case runs such a script and reads back the
 * arguments it recorded.
 */
#include "platform/notification_settings.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folders of stand-in settings programs, searched as PATH is.
class NotificationSettings : public ::testing::Test {
  protected:
    // Puts an executable stand-in named `name` into `folder` under the home folder; answers its
    // path.
    std::string install(const std::string& folder, const std::string& name,
                        const std::string& body = "exit 0\n") {
        home_.write(fs::path(folder) / name, "#!/bin/sh\n" + body);
        const fs::path path = home_.path() / folder / name;
        // The file is written as plain text, and the lookup passes over files that are not
        // executable.
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    std::string folder(const std::string& name) const { return (home_.path() / name).string(); }

    test::TempHome home_;
};

// The first search has a folder with an unrelated program in it, the second has no folders at all.
TEST_F(NotificationSettings, NoSettingsProgramInstalledGivesNone) {
    home_.write("bin/ls", "#!/bin/sh\n");
    EXPECT_EQ(find_notification_settings(folder("bin"), "GNOME"), std::nullopt);
    EXPECT_EQ(find_notification_settings("", ""), std::nullopt);
}

TEST_F(NotificationSettings, TheRunningDesktopsProgramComesFirstElseTheFirstInstalled) {
    // GNOME's program sits alone in the first folder, so the KDE and Xfce rows show that the
    // running desktop outweighs the order of the path. An empty or unknown desktop falls back to
    // GNOME's.
    const std::string gnome = install("bin", "gnome-control-center");
    const std::string kde = install("other", "systemsettings");
    const std::string xfce = install("other", "xfce4-notifyd-config");
    const std::string path = folder("bin") + ":" + folder("other");
    struct Case {
        std::string desktops;
        SettingsProgram settings;
    };
    // The desktop name may be a list split by colons, as in "ubuntu:GNOME". Each result pairs the
    // program's full path with the arguments that open its notifications page; Xfce's program
    // takes none.
    const Case cases[] = {
        {"KDE", {kde, {"kcm_notifications"}}},
        {"ubuntu:GNOME", {gnome, {"notifications"}}},
        {"xfce", {xfce, {}}},  // names are compared ignoring case
        {"", {gnome, {"notifications"}}},
        {"Hyprland", {gnome, {"notifications"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_notification_settings(path, c.desktops), c.settings) << c.desktops;
}

TEST_F(NotificationSettings, OnlyExecutableFilesInAbsoluteFoldersCount) {
    home_.write("plain/gnome-control-center", "not a program\n");  // not executable
    fs::create_directories(home_.path() / "folder/gnome-control-center");
    install("relative", "gnome-control-center");
    const std::string later = install("later", "gnome-control-center");
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end for the tests that follow.
    const fs::path started_in = fs::current_path();
    fs::current_path(home_.path());  // where "relative" and the empty folder would be found
    // Each entry before "later" fails for its own reason: a file without execute permission, a
    // directory with the program's name, an empty entry and a relative folder.
    const std::string path =
        folder("plain") + ":" + folder("folder") + "::relative:" + folder("later");
    EXPECT_EQ(find_notification_settings(path, "GNOME"),
              (SettingsProgram{later, {"notifications"}}));
    fs::current_path(started_in);
}

TEST_F(NotificationSettings, OpeningStartsTheProgramWithItsPageAndDoesNotWaitForIt) {
    // The script writes each argument in brackets, ends the line and then sleeps for a minute, so
    // a call that waited for it to exit would hold the test up that long.
    const std::string program =
        install("bin", "systemsettings",
                "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$HOME/opened\"; done\n"
                "echo >> \"$HOME/opened\"\nsleep 60\n");
    ASSERT_EQ(open_settings_program({program, {"kcm_notifications"}}), std::nullopt);
    std::optional<std::string> opened;
    // The script runs on its own after the call returns, so its file is polled, with a limit that
    // keeps a failure from hanging the run.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // The program writes its line in pieces: wait for the whole line.
    while (!((opened = home_.read("opened")) && opened->ends_with('\n')) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(opened, "[kcm_notifications]\n");

    // A program that cannot be started is reported at once, as its path followed by the system's
    // error text.
    const std::string missing = folder("bin/none");
    const auto failure = open_settings_program({missing, {}});
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, missing + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace gw
