#include "app/handlers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/config.hpp"
#include "core_app_fakes.hpp"
#include "platform/notification_settings.hpp"
#include "recording_reply.hpp"
#include "sources/source_defs.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class CoreCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_shell_state();
        register_core_commands(services());
    }
    void TearDown() override { test::reset_shell_state(); }

    CoreCommandServices services() {
        return {
            .opener = &opener,
            .link_allowed =
                [this](std::string_view url) {
                    allowed_checks.emplace_back(url);
                    return url != config::ntfy_ios_url();  // a link outside the scope
                },
            .record_ack = [this](std::int64_t at) { acks.push_back(at); },
            .quit = [this](int code) { quit_codes.push_back(code); },
            .forget_claude_sign_in = [this] { ++claude_sign_in_forgotten; },
            .find_claude_cli = [this] { return claude_cli; },
            .find_notification_settings = [this] { return notification_settings; },
            .open_settings_program =
                [this](const SettingsProgram& settings) {
                    settings_opened.push_back(settings);
                    return settings_failure;
                },
            .run_in_terminal =
                [this](const std::string& program, const std::vector<std::string>& args) {
                    terminal_runs.push_back(program);
                    for (const auto& arg : args)
                        terminal_runs.back() += " " + arg;
                    return terminal_failure;
                },
        };
    }

    test::Answer call(const std::string& name, const json& args = json::object()) {
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(dispatch_command(name, args, reply));
        EXPECT_TRUE(reply->answered()) << name << " answers at once";
        return reply->wait();
    }
    static json null() { return json(nullptr); }

    test::TempHome home;
    test::RecordingOpener opener;
    std::vector<std::string> allowed_checks;
    std::vector<std::int64_t> acks;
    std::vector<int> quit_codes;
    int claude_sign_in_forgotten = 0;
    std::optional<std::string> claude_cli;
    std::optional<SettingsProgram> notification_settings;
    std::vector<SettingsProgram> settings_opened;
    std::optional<std::string> settings_failure;
    std::vector<std::string> terminal_runs;
    std::optional<std::string> terminal_failure;
};

TEST_F(CoreCommands, SimpleAnswers) {
    EXPECT_EQ(call("ack", {{"at", 1700000000123}}).value, null());
    EXPECT_EQ(acks, std::vector<std::int64_t>{1700000000123});
    EXPECT_EQ(call("app_version").value, json(config::app_version()));
    EXPECT_EQ(call("is_store").value, json(false));
    EXPECT_EQ(call("quit").value, null());
    EXPECT_EQ(quit_codes, std::vector<int>{0});
}

TEST_F(CoreCommands, OpenLinkResolvesFixedKeysThenSourceLinks) {
    const SourceLink* source_link = nullptr;
    for (const SourceDef& def : SOURCE_DEFS)
        if (!source_link && !def.links.empty()) source_link = &def.links.front();
    ASSERT_NE(source_link, nullptr);

    EXPECT_EQ(call("open_link", {{"what", "ntfy-android"}}).value, null());
    EXPECT_EQ(call("open_link", {{"what", std::string(source_link->key)}}).value, null());
    EXPECT_EQ(opener.opened, (std::vector<std::string>{config::ntfy_android_url(),
                                                       std::string(source_link->url)}));

    EXPECT_EQ(call("open_link", {{"what", "nosuch"}}).error, "unknown link");
    EXPECT_EQ(call("open_link", {{"what", "Website"}}).error, "unknown link");  // exact match
    EXPECT_EQ(opener.opened.size(), 2u);
}

TEST_F(CoreCommands, OpenLinkOpensOnlyLinksInsideTheOpenersScope) {
    EXPECT_EQ(call("open_link", {{"what", "ntfy-ios"}}).error, "this link may not be opened");
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_EQ(allowed_checks, std::vector<std::string>{config::ntfy_ios_url()});

    opener.failure = "the link could not be opened";
    EXPECT_EQ(call("open_link", {{"what", "ntfy-android"}}).error, "the link could not be opened");
}

TEST_F(CoreCommands, NotificationSettingsOpenTheDesktopsSettingsProgramWhereOneIsInstalled) {
    EXPECT_EQ(call("open_link", {{"what", "notifications"}}).error,
              "no notification settings program is installed");
    EXPECT_TRUE(settings_opened.empty());

    notification_settings = SettingsProgram{"/usr/bin/gnome-control-center", {"notifications"}};
    EXPECT_EQ(call("open_link", {{"what", "notifications"}}).value, null());
    EXPECT_EQ(settings_opened, std::vector<SettingsProgram>{*notification_settings});
    settings_failure = "/usr/bin/gnome-control-center: Permission denied (os error 13)";
    EXPECT_EQ(call("open_link", {{"what", "notifications"}}).error, settings_failure);
    EXPECT_TRUE(opener.opened.empty()) << "never handed to the link opener";
    EXPECT_TRUE(allowed_checks.empty());
}

TEST_F(CoreCommands, TheBuildsOffersNameEveryLinkThatCannotOpenTheAddressesAndWhetherReportsGoOut) {
    const auto offers = [this] { return call("error_reports_available").value.value_or(json()); };
    ::setenv("GAUGEWATCH_ERROR_REPORT_URL", "http://127.0.0.1:9/report", 1);
    EXPECT_EQ(offers()["reports"], json(true));
    ::unsetenv("GAUGEWATCH_ERROR_REPORT_URL");  // this test build has no report host of its own
    EXPECT_EQ(offers()["reports"], json(false));

    const json missing = offers()["missingLinks"];
    ASSERT_TRUE(missing.is_array());
    const auto listed = [&](const char* key) {
        return std::find(missing.begin(), missing.end(), json(key)) != missing.end();
    };
    for (const char* key : {"website", "support", "antigravity-terms", "ntfy-ios", "ntfy-android"})
        EXPECT_EQ(listed(key), call("open_link", {{"what", key}}).error == "unknown link") << key;
    EXPECT_TRUE(listed("website") && listed("support"));  // this test build sets neither

    // Every key that open_link opens has its address there, for a page to open in its own browser;
    // a key without an address, or one outside the opener's scope, has none.
    const json links = offers()["links"];
    ASSERT_TRUE(links.is_object());
    EXPECT_EQ(links.value("ntfy-android", ""), config::ntfy_android_url());
    EXPECT_FALSE(links.contains("ntfy-ios"));
    EXPECT_FALSE(links.contains("website"));
    EXPECT_FALSE(links.contains("notifications"));
    for (const SourceDef& def : SOURCE_DEFS)
        for (const SourceLink& link : def.links)
            EXPECT_EQ(links.value(std::string(link.key), ""), link_target(link.key)) << link.key;

    // The notification settings button is left out while no settings program is installed.
    EXPECT_TRUE(listed("notifications"));
    notification_settings = SettingsProgram{"/usr/bin/xfce4-notifyd-config", {}};
    const json found = offers()["missingLinks"];
    EXPECT_EQ(std::find(found.begin(), found.end(), json("notifications")), found.end());
}

TEST_F(CoreCommands, ClaudeLoginRunsTheSignInInATerminal) {
    EXPECT_EQ(call("claude_login").error, "Claude Code is not installed");
    EXPECT_EQ(claude_sign_in_forgotten, 1);  // even when the tool is missing
    EXPECT_TRUE(terminal_runs.empty());

    claude_cli = "/home/u/.local/bin/claude";
    EXPECT_EQ(call("claude_login").value, null());
    EXPECT_EQ(terminal_runs,
              std::vector<std::string>{"/home/u/.local/bin/claude auth login --claudeai"});

    terminal_failure = "could not open a terminal";
    EXPECT_EQ(call("claude_login").error, "could not open a terminal");
}

TEST_F(CoreCommands, PinningClearsThePlacementAndUnpinningForgetsTheSavedPosition) {
    const fs::path saved = home.data_dir() / "panel-position.json";
    panel_state().move_ignore_until_ms = 5000;
    panel_state().set_placement(StripAnchor{.x = 1, .y = 2, .height = 36});
    EXPECT_EQ(call("set_pinned", {{"on", true}}).value, null());
    EXPECT_EQ(call("is_pinned").value, json(true));
    EXPECT_EQ(panel_state().move_ignore_until_ms, 0);
    EXPECT_FALSE(panel_state().placement());

    home.write(saved, R"({"lx": 1, "ly": 2})");
    EXPECT_EQ(call("set_pinned", {{"on", false}}).value, null());
    EXPECT_EQ(call("is_pinned").value, json(false));
    EXPECT_FALSE(fs::exists(saved));
    // Nothing to delete: still null.
    EXPECT_EQ(call("set_pinned", {{"on", false}}).value, null());
}

TEST_F(CoreCommands, ClosePanelHidesThePopoverWhenThereIsOne) {
    EXPECT_EQ(call("close_panel").value, null());
    windows().create({.label = kPopoverLabel});
    windows().set_visible(kPopoverLabel, true);
    EXPECT_EQ(call("close_panel").value, null());
    EXPECT_FALSE(windows().find(kPopoverLabel)->visible);
}

TEST_F(CoreCommands, TestHooksAnswerNullAndWriteNothing) {
    EXPECT_EQ(call("e2e_result", {{"id", 7}, {"ok", true}, {"value", "v"}}).value, null());
    EXPECT_EQ(call("e2e_state").value, null());
    EXPECT_EQ(call("e2e_show", {{"x", 1}, {"y", nullptr}}).value, null());
    EXPECT_EQ(call("e2e_panel_png", {{"path", (home.path() / "panel.png").string()}}).value,
              null());
    EXPECT_EQ(call("e2e_tray_png", {{"path", (home.path() / "tray.png").string()}}).value, null());
    EXPECT_EQ(call("stress_result", {{"text", "strip: 500 redraws"}}).value, null());
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), {}), 0);
}

}  // namespace
}  // namespace gw
