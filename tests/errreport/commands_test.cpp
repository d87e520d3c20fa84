/*
 * Drives the error-report commands by name through the dispatcher and checks what comes out at the
 * other end. The fixture registers the commands and fills the report context before each test; by
 * then its server member has already pointed the report endpoint at itself. Script errors are
 * followed to the body that arrives over loopback, while the language is read back from the
 * context.
 */
#include "errreport/commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "errreport/context.hpp"
#include "recording_reply.hpp"
#include "report_server.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;

class ErrorReportCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        register_error_report_commands();
        std::filesystem::create_directories(home.data_dir());
        fill_report_context("1.0.37", "linux", "x86_64", home.data_dir());
    }
    void TearDown() override { clear_report_context(); }

    test::Answer call(const std::string& name, const json& args) {
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(dispatch_command(name, args, reply));
        return reply->wait();
    }

    test::TempHome home;
    test::ReportServer server;
};

TEST_F(ErrorReportCommands, ScriptErrorsAreReportedWithThePage) {
    const std::string stack = "TypeError\n    at render (main.js:3:9)";
    EXPECT_EQ(
        call("report_js_error", {{"message", "x is null"}, {"stack", stack}, {"page", "strip"}})
            .value,
        json(nullptr));
    // The page is matched exactly: "strip" stays as it is, while "Strip" and "main.html" both
    // become "main". The messages must differ, since they are the keys of the map below.
    call("report_js_error", {{"message", "y is null"}, {"stack", stack}, {"page", "Strip"}});
    call("report_js_error", {{"message", "z is null"}, {"stack", ""}, {"page", "main.html"}});
    const auto bodies = server.wait_for(3);
    ASSERT_EQ(bodies.size(), 3u);
    std::map<std::string, json> by_message;
    for (const auto& body : bodies) {
        const json report = json::parse(body);
        by_message[report["message"]] = report;
    }
    EXPECT_EQ(by_message["x is null"]["context"]["where"], "strip");
    EXPECT_EQ(by_message["x is null"]["kind"], "js");
    EXPECT_EQ(by_message["x is null"]["stack"], "at render (main.js:3:9)");
    EXPECT_EQ(by_message["y is null"]["context"]["where"], "main");
    EXPECT_EQ(by_message["z is null"]["context"]["where"], "main");
}

TEST_F(ErrorReportCommands, MissingArgumentsAreRefusedAndNothingIsReported) {
    // The first call lacks the stack and the second gives the language as a number. The pause
    // leaves time for a report sent by mistake to arrive.
    EXPECT_TRUE(call("report_js_error", {{"message", "m"}, {"page", "main"}}).error);
    EXPECT_TRUE(call("error_report_lang", {{"lang", 5}}).error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server.bodies().empty());
}

TEST_F(ErrorReportCommands, TheLanguageKeepsLettersDigitsAndHyphens) {
    // The underscore is dropped, the second tag is cut to its first 16 characters, and a tag with
    // nothing left is stored as empty text, not refused.
    const std::pair<const char*, const char*> cases[] = {
        {"pt_BR", "ptBR"},
        {"zh-Hant-TW-x-private-use", "zh-Hant-TW-x-pri"},
        {"ü", ""},
    };
    for (const auto& [lang, stored] : cases) {
        EXPECT_EQ(call("error_report_lang", {{"lang", lang}}).value, json(nullptr));
        EXPECT_EQ(report_context().lang, stored);
    }
}

}  // namespace
}  // namespace gw
