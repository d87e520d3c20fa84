/*
 * Checks which addresses the GitHub client accepts and how it hands back answers and failures. The
 * address tests need no server. The fixture's tests run a fake GitHub on a loopback port, build
 * the client on its two base addresses, script the answers for a route and then compare the
 * client's result with the requests the fake recorded.
 */
#include "providers/github_app/github_client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_github.hpp"
#include "outcome.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::error_of;

TEST(GithubClient, NeedsBothAddressesAndDropsTrailingSlashes) {
    const auto client =
        std::get<GithubClient>(github_client_new("https://w.test//", "https://a.test/"));
    EXPECT_EQ(client.web_base, "https://w.test");
    EXPECT_EQ(client.api_base, "https://a.test");
    EXPECT_EQ(error_of(github_client_new("", "https://a.test")),
              "github: could not start a request");
}

TEST(GithubClient, SendsOnlyUnderItsTwoAddresses) {
    const GithubClient client{"https://github.test", "https://api.github.test"};
    EXPECT_EQ(github_host_allowed(client, "https://github.test/login/device/code"), std::nullopt);
    EXPECT_EQ(github_host_allowed(client, "https://api.github.test/user"), std::nullopt);
    // None of these is under a base address followed by a slash: the bare base, two longer host
    // names that begin like it, another scheme, and the base appearing only later in the address.
    for (const char* url :
         {"https://github.test", "https://github.test.evil/x", "https://github.testx/x",
          "http://github.test/x", "https://evil.test/https://github.test/"})
        EXPECT_EQ(github_host_allowed(client, url), "github: host not allowed") << url;
    // Put straight after the web base, this path would turn github.test into the user part of the
    // address and evil.test into the host.
    EXPECT_EQ(error_of(github_form_post(client, "@evil.test/x", {})), "github: host not allowed");
}

class GithubClientRequests : public ::testing::Test {
  protected:
    // Must be declared before `client_`: members are initialized in this order, and the client
    // needs the port the fake has bound.
    test::FakeGithub github_;
    GithubClient client_ =
        std::get<GithubClient>(github_client_new(github_.web_base(), github_.api_base()));
};

TEST_F(GithubClientRequests, GetsWithTheBearerTokenAndReturnsEveryStatus) {
    github_.script("GET /api/user", {{200, R"({"login":"octo"})"}, {401, "not json"}});
    const auto first =
        test::value_of<GithubAnswer>(github_api_get(client_, GithubRequest::user(), "gho_A"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, json({{"login", "octo"}}));
    const auto second =
        test::value_of<GithubAnswer>(github_api_get(client_, GithubRequest::user(), "gho_A"));
    EXPECT_EQ(second.status, 401);
    // A body that is not JSON becomes null, and the status still reaches the caller instead of an
    // error.
    EXPECT_TRUE(second.body.is_null());
    EXPECT_EQ(github_.seen("GET /api/user").at(0).authorization, "Bearer gho_A");
    EXPECT_EQ(
        error_of(github_api_get(
            client_, GithubRequest::usage(GithubRequest::Kind::ai_credit, "-x", 2026, 1), "gho_A")),
        "copilot: not asked");
}

TEST_F(GithubClientRequests, ARedirectIsAnAnswerNotFollowed) {
    github_.script("GET /api/user", {{302, "", "http://127.0.0.1:1/elsewhere"}});
    EXPECT_EQ(
        test::value_of<GithubAnswer>(github_api_get(client_, GithubRequest::user(), "t")).status,
        302);
    // One recorded request, and a 302 rather than a connection error, show that the Location was
    // not followed.
    EXPECT_EQ(github_.seen().size(), 1u);
}

TEST(GithubClientUnreachable, SaysGithubCouldNotBeReached) {
    const GithubClient client{"http://127.0.0.1:1", "http://127.0.0.1:1/api"};
    EXPECT_EQ(error_of(github_api_get(client, GithubRequest::user(), "t")),
              "copilot: could not reach GitHub");
    EXPECT_EQ(error_of(github_form_post(client, "/login/device/code", {{"client_id", "x"}})),
              "copilot: could not reach GitHub");
}

}  // namespace
}  // namespace gw
