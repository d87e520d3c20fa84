/*
 * Sends error reports to a loopback server and to addresses that cannot answer, and checks the
 * outcome each way. Success is an empty optional and failure is a text, which is_expected_error
 * then sorts. The endpoint comes from an environment variable shared by the whole process, so
 * tests that change it affect those that run later.
 */
#include "errreport/upload.hpp"

#include <gtest/gtest.h>

#include "base/http.hpp"
#include "errreport/record.hpp"
#include "report_server.hpp"

namespace gw {
namespace {

TEST(ReportUpload, PostsTheBodyAsJson) {
    test::ReportServer server;
    EXPECT_EQ(report_upload_blocking(R"({"a":1})"), std::nullopt);
    EXPECT_EQ(server.bodies(), std::vector<std::string>{R"({"a":1})"});
    EXPECT_EQ(server.content_types(), std::vector<std::string>{"application/json"});
    EXPECT_EQ(server.header_names(),
              (std::set<std::string>{"Content-Length", "Content-Type", "Host"}));
}

TEST(ReportUpload, AnUnsuccessfulStatusGivesTheStatusAndTheAnswersStart) {
    test::ReportServer server;
    server.answer(500, std::string(1000, 'e'));
    // Of the 1000 bytes answered, the first 200 follow the ten characters of "HTTP 500: ".
    EXPECT_EQ(report_upload_blocking("{}"), "HTTP 500: " + std::string(200, 'e'));
}

TEST(ReportUpload, WithoutAnEndpointNothingIsSent) {
    ::unsetenv("GAUGEWATCH_ERROR_REPORT_URL");
    const auto error = report_upload_blocking("{}");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("no error-report endpoint"), std::string::npos);
}

TEST(ReportUpload, OrdinaryNetworkFailuresAreExpectedErrors) {
    ::setenv("GAUGEWATCH_ERROR_REPORT_URL", "http://127.0.0.1:1/functions/v1/apperr-ingest", 1);
    // The variable is removed before the first assertion, because a failing ASSERT_TRUE leaves the
    // test at once.
    const auto refused = report_upload_blocking("{}");
    ::unsetenv("GAUGEWATCH_ERROR_REPORT_URL");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(is_expected_error(*refused)) << *refused;

    const HttpResult unresolved = http_send({.url = "https://no-such-host.invalid/"});
    ASSERT_FALSE(unresolved.ok());
    EXPECT_TRUE(is_expected_error(unresolved.error)) << unresolved.error;
    EXPECT_FALSE(is_expected_error("unexpected answer, fields a, b"));
}

TEST(ReportUpload, AWaitingCallerGetsTheOutcomeBeforeTheDeadline) {
    // Shared ownership keeps the flag alive if the upload outlasts the wait.
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    start_report_upload(
        "body",
        [arrived](const std::string& body) -> std::optional<std::string> {
            arrived->store(body == "body");
            return std::nullopt;
        },
        std::chrono::seconds(3), std::nullopt);
    EXPECT_TRUE(arrived->load());
}

}  // namespace
}  // namespace gw
