#include "app/dock.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "core_app_fakes.hpp"
#include "platform/shell.hpp"
#include "recording_reply.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;

TEST(SetDock, ChangesThePolicyOfTheRunningProgramOnly) {
    test::TempHome home;
    home.write(home.data_dir() / "settings.json", R"({"dock": true})");
    Shell shell;
    EXPECT_EQ(set_dock(&shell, false), std::nullopt);
    EXPECT_EQ(shell.activation_policy(), ActivationPolicy::accessory);
    EXPECT_EQ(set_dock(&shell, true), std::nullopt);
    EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
    EXPECT_EQ(home.read(home.data_dir() / "settings.json"), R"({"dock": true})");
}

TEST(SetDock, WithoutARunningShellAnswersAnError) {
    EXPECT_TRUE(set_dock(nullptr, true));
    // Through the command (a spawning one) no shell runs in this test either.
    test::FakeLaunchAtLogin login;
    register_dock_and_login_commands(login, [](std::string_view, std::string_view) {});
    auto reply = test::RecordingReply::make();
    ASSERT_TRUE(dispatch_command("set_dock", {{"on", false}}, reply));
    EXPECT_EQ(reply->wait().error, "the application is not running");
}

TEST(Autostart, GetAndSetThroughTheCommands) {
    test::FakeLaunchAtLogin login;
    test::ReportLog reports;
    register_dock_and_login_commands(
        login, [&](std::string_view tag, std::string_view text) { reports.add(tag, text); });
    const auto call = [](const std::string& name, const json& args) {
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(dispatch_command(name, args, reply));
        return reply->wait();
    };
    EXPECT_EQ(call("autostart_get", json::object()).value, json(false));
    EXPECT_EQ(call("autostart_set", {{"on", true}}).value, json(nullptr));
    EXPECT_EQ(call("autostart_get", json::object()).value, json(true));
    EXPECT_EQ(call("autostart_set", {{"on", false}}).value, json(nullptr));
    EXPECT_EQ(call("autostart_get", json::object()).value, json(false));
    EXPECT_TRUE(reports.entries().empty());

    login.failure = "Permission denied (os error 13)";
    EXPECT_EQ(call("autostart_set", {{"on", true}}).error, "Permission denied (os error 13)");
    EXPECT_EQ(reports.entries(), (std::vector<std::pair<std::string, std::string>>{
                                     {"autostart", "Permission denied (os error 13)"}}));
    // A state that cannot be read counts as off.
    EXPECT_EQ(call("autostart_get", json::object()).value, json(false));
}

}  // namespace
}  // namespace gw
