/*
 * Covers which links may be opened and how they are handed to xdg-open. A shell script stands in
 * for that program: it records its arguments in a file, waits for a release file and exits with a
 * chosen code, so a case decides when the opener ends. Results come back two ways: what goes wrong
 * at the start is the answer of open or open_path, while a later bad exit reaches the callback
 * given to XdgOpener. The display variables are fixed too, because opening is refused without a
 * desktop.
 */
#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "scoped_env.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The scheme decides, ignoring case. A bare path or an option such as "--help" has none, and a
// line break spoils an otherwise good link.
TEST(OpenableLinks, OnlyWebMailAndPhoneLinks) {
    const struct {
        const char* url;
        bool openable;
    } cases[] = {
        {"https://example.com/a?b=c", true},
        {"HTTP://example.com", true},
        {"mailto:support@example.com", true},
        {"tel:+123", true},
        {"file:///etc/passwd", false},
        {"x-apple.systempreferences:com.apple.Notifications-Settings.extension", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"https://example.com/\nsecond", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_openable_link(c.url), c.openable) << c.url;
}

// A generous bound for what a busy machine does at once.
constexpr auto kAtOnce = 30s;

class XdgOpenerTest : public ::testing::Test {
  protected:
    XdgOpenerTest() {
        // mkdtemp writes the chosen name over the X characters, so it needs a string of its own to
        // change.
        std::string pattern = (fs::temp_directory_path() / "gw-opener-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    ~XdgOpenerTest() override { fs::remove_all(folder_); }

    // A stand-in for xdg-open as a browser that stays open makes it: it writes its arguments, one
    // a line, waits until the test lets it end (or has ended), writes "finished" and exits with
    // `code`. Killed while it waits, it never writes "finished".
    fs::path fake_opener(int code) {
        const fs::path program = folder_ / "xdg-open";
        const std::string written = args_file().string();
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                               << written << "'; done\nwhile [ ! -e '"
                               << (folder_ / "release").string() << "' ] && [ -d '"
                               << folder_.string() << "' ]; do sleep 0.01; done\necho finished >> '"
                               << written << "'\nexit " << code << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    void let_it_end() { std::ofstream(folder_ / "release").put('\n'); }
    fs::path args_file() const { return folder_ / "args"; }
    // What the stand-ins wrote, once they have written `expected`.
    std::string written(const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + kAtOnce;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = read_file(args_file()).value_or("");
            if (text == expected) break;
            std::this_thread::sleep_for(10ms);
        }
        return text;
    }

    fs::path folder_;
    // With DISPLAY set and WAYLAND_DISPLAY unset there seems to be a desktop wherever the tests
    // run; no display is really contacted.
    test::ScopedEnv display_{"DISPLAY", ":99"};
    test::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(XdgOpenerTest, AnswersWhileTheOpenerWaitsAndHandsTheTargetOverAsOneArgument) {
    XdgOpener opener({}, fake_opener(0).string());
    // A shell would split this at the spaces and run what follows the semicolon; it has to arrive
    // as a single argument.
    const std::string link = "https://example.com/a b;rm -rf ~";
    EXPECT_EQ(opener.open(link), std::nullopt);
    // Waiting for the first line before opening the next target fixes the order of the two in the
    // file.
    EXPECT_EQ(written(link + "\n"), link + "\n");
    const fs::path app = folder_ / "Applications/Antigravity IDE.app";
    EXPECT_EQ(opener.open_path(app), std::nullopt);
    const std::string both = link + "\n" + app.string() + "\n";
    EXPECT_EQ(written(both), both);
    // Both answered while their openers still waited, and neither was stopped for it.
    let_it_end();
    // One "finished" for each opener: one that had been killed would leave its line out.
    EXPECT_EQ(written(both + "finished\nfinished\n"), both + "finished\nfinished\n");
}

TEST_F(XdgOpenerTest, AFailureAfterTheAnswerIsToldToTheOwner) {
    std::promise<std::string> told;
    XdgOpener opener([&told](const std::string& failure) { told.set_value(failure); },
                     fake_opener(3).string());
    let_it_end();
    EXPECT_EQ(opener.open("https://example.com"), std::nullopt);
    auto failure = told.get_future();
    ASSERT_EQ(failure.wait_for(kAtOnce), std::future_status::ready);
    EXPECT_EQ(failure.get(), "the link could not be opened (xdg-open exit 3)");
}

TEST_F(XdgOpenerTest, WhatCannotBeStartedIsAnsweredAsText) {
    const fs::path fake = fake_opener(0);
    let_it_end();
    EXPECT_EQ(XdgOpener({}, fake.string()).open("file:///etc/passwd"),
              "this link cannot be opened");
    EXPECT_FALSE(fs::exists(args_file())) << "a refused link reached xdg-open";

    const auto missing = XdgOpener({}, (folder_ / "none").string()).open("https://example.com");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("(os error 2)"), std::string::npos) << *missing;
    {
        // An opener built without a program looks for xdg-open on PATH, which here names a folder
        // that does not exist.
        const test::ScopedEnv path("PATH", (folder_ / "empty").c_str());
        EXPECT_EQ(XdgOpener().open("https://example.com"), "xdg-open is not installed");
    }
    {
        // The fixture has already unset WAYLAND_DISPLAY, so neither display variable is left.
        const test::ScopedEnv no_display("DISPLAY", nullptr);
        EXPECT_EQ(XdgOpener({}, fake.string()).open("https://example.com"),
                  "there is no desktop here to open the link on");
        EXPECT_EQ(XdgOpener({}, fake.string()).open_path("/opt/Antigravity"),
                  "there is no desktop here to open the application on");
        // Either variable is enough: a Wayland session without DISPLAY still counts as a desktop.
        const test::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_EQ(XdgOpener({}, fake.string()).open("https://example.com"), std::nullopt);
        // Its stand-in is let to end before the folder it writes to goes.
        EXPECT_EQ(written("https://example.com\nfinished\n"), "https://example.com\nfinished\n");
    }
}

TEST_F(XdgOpenerTest, XdgOpenIsFoundOnPath) {
    fake_opener(0);
    // Must come first: PATH below holds only this folder, so the script could not find sleep if it
    // had to wait.
    let_it_end();
    const test::ScopedEnv path("PATH", folder_.c_str());
    EXPECT_EQ(XdgOpener().open("https://example.com/found"), std::nullopt);
    EXPECT_EQ(written("https://example.com/found\nfinished\n"),
              "https://example.com/found\nfinished\n");
}

}  // namespace
}  // namespace gw
