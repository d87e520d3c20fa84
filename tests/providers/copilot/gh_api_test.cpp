/*
 * Checks how the output of gh is turned into a GitHub answer or an error text, and how a request
 * becomes an API path. The parser gets standard output, standard error and the exit code together,
 * built by hand or loaded from captured runs, so no program is started. It weighs sign-in and
 * scope problems before it hands on a status and body. The last tests cover the cleaning of scope
 * names and the limits on what may enter a path.
 */
#include "providers/copilot/gh_api.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture_text.hpp"
#include "outcome.hpp"
#include "providers/cli/cli_run.hpp"
#include "providers/copilot/copilot_usage.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::error_of;

// The parameters are not in the order of CliOutput, so that the error text can be left out. No
// exit code stands for a process ended by a signal.
CliOutput output(std::string out, std::optional<int> code = 0, std::string err = "") {
    return {std::move(out), std::move(err), code};
}

// Builds what gh prints with --include: status line, headers, blank line, body. The caller ends
// each header with its own line break; the one added here makes the blank line.
std::string included(std::string_view status, std::string_view headers, std::string_view body) {
    return "HTTP/2.0 " + std::string(status) + "\r\n" + std::string(headers) + "\r\n" +
           std::string(body);
}

GithubAnswer answer_of(const CliOutput& out) {
    return test::value_of<GithubAnswer>(gh_answer_parse(out));
}

// Byte order marks before the status line are skipped, even two of them, and so is white space
// around the body. A body that is not JSON becomes null but keeps its status, so the caller can
// still judge the answer. Lines may also end in a plain newline.
TEST(GhAnswerParse, ReadsTheStatusAndTheBodyAfterTheHeaders) {
    const GithubAnswer a = answer_of(
        output("\xEF\xBB\xBF\xEF\xBB\xBF" +
               included("200 OK", "Content-Type: application/json\r\nX-Oauth-Scopes: user\r\n",
                        "  {\"login\":\"octo\"}\n")));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, json({{"login", "octo"}}));

    const GithubAnswer not_json = answer_of(output(included("200 OK", "", "<html>")));
    EXPECT_EQ(not_json.status, 200);
    EXPECT_TRUE(not_json.body.is_null());
    // Headers that run to the end leave no body.
    EXPECT_TRUE(answer_of(output("HTTP/1.1 502 Bad Gateway\nServer: x")).body.is_null());
    EXPECT_EQ(answer_of(output("HTTP/1.1 502 Bad Gateway\nServer: x")).status, 502);
}

// Exit code 4 wins over a status of 200. A hint to refresh with a named scope also wins over a
// 200, while a hint to log in counts just when there is no status. Without a named scope the
// refresh hint is treated as an ordinary failure text.
TEST(GhAnswerParse, ScopesAndSignInDecideBeforeTheStatus) {
    const std::string needs_read_user = "copilot: needs scope read:user";
    const std::string not_logged_in = "copilot: gh is not logged in";
    // A 403 or 404 becomes a scope error if an accepted scope is not held. The scope user covers
    // read:user and user:email. A missing list of held scopes proves nothing, so the answer
    // stands, but an empty list means that none is held. Header names ignore letter case, and of
    // two held lists the later counts: repo followed by user covers read:user.
    const struct {
        const char* what;
        CliOutput out;
        std::string error;  // empty: an answer
    } cases[] = {
        {"accepted scope not held",
         output(included("404 Not Found",
                         "x-OAUTH-scopes: repo\r\nX-Accepted-OAuth-Scopes: read:user\r\n", "{}")),
         needs_read_user},
        {"user covers read:user",
         output(included("404 Not Found",
                         "X-OAuth-Scopes: user\r\nX-Accepted-OAuth-Scopes: read:user\r\n", "{}")),
         ""},
        {"user covers user:email",
         output(included("403 Forbidden",
                         "X-OAuth-Scopes: user\r\nX-Accepted-OAuth-Scopes: user:email\r\n", "{}")),
         ""},
        {"no held scopes header",
         output(included("404 Not Found", "X-Accepted-OAuth-Scopes: read:user\r\n", "{}")), ""},
        {"an empty held list is a list",
         output(included("404 Not Found",
                         "X-OAuth-Scopes: \r\nX-Accepted-OAuth-Scopes: read:user\r\n", "{}")),
         needs_read_user},
        {"a later header replaces the list",
         output(included("404 Not Found",
                         "X-OAuth-Scopes: repo\r\nX-OAuth-Scopes: user\r\n"
                         "X-Accepted-OAuth-Scopes: read:user\r\n",
                         "{}")),
         ""},
        {"no accepted scope is a scope name",
         output(included("403 Forbidden",
                         "X-OAuth-Scopes: repo\r\nX-Accepted-OAuth-Scopes: Admin!, \r\n", "{}")),
         ""},
        {"other statuses keep their answer",
         output(
             included("500 Oops", "X-OAuth-Scopes: repo\r\nX-Accepted-OAuth-Scopes: x\r\n", "{}")),
         ""},
        {"refresh hint with a quoted scope",
         output(included("200 OK", "", "{}"), 1,
                "run:  gh auth refresh -h github.com -s \"read:user\" to add it"),
         needs_read_user},
        {"refresh hint without a scope", output("", 1, "try gh auth refresh -h github.com"),
         "copilot: gh failed (1): try gh auth refresh -h github.com"},
        {"exit 4 wins over a 200", output(included("200 OK", "", "{}"), 4), not_logged_in},
        {"a 401", output(included("401 Unauthorized", "", "{}"), 1), not_logged_in},
        {"login hint without a status", output("", 1, "please run:  gh auth login"), not_logged_in},
        {"login hint beside a status", output(included("200 OK", "", "{}"), 0, "gh auth login"),
         ""},
        {"no status line", output("not http\n", 1), "copilot: gh failed (1)"},
        {"a status that is no number", output("HTTP/2.0 OK\r\n\r\n{}", 0),
         "copilot: gh failed (0)"},
        {"a status past 65535", output("HTTP/2.0 65536\r\n\r\n{}", 0), "copilot: gh failed (0)"},
        {"ended by a signal", output("", std::nullopt), "copilot: gh failed"},
    };
    // Where no status can be read, the error gives the exit code, even 0, and leaves it out after
    // a signal. The number 65536 is one more than 16 bits can hold and is treated like a missing
    // status.
    for (const auto& c : cases) {
        const GithubResult result = gh_answer_parse(c.out);
        if (c.error.empty())
            EXPECT_TRUE(std::holds_alternative<GithubAnswer>(result))
                << c.what << ": " << error_of(result);
        else
            EXPECT_EQ(error_of(result), c.error) << c.what;
    }
}

// What the real GitHub CLI printed (captured in the fixture folder) and exited with.
CliOutput captured(const std::string& name) {
    const auto file = [&](const char* suffix) {
        return test::fixture_text("copilot/gh/" + name + suffix);
    };
    return {file(".stdout"), file(".stderr"), std::stoi(file(".exit"))};
}

TEST(GhAnswerParse, ReadsTheRealCliOutputs) {
    const std::pair<const char*, const char*> failures[] = {
        {"signed-out", "copilot: gh is not logged in"},
        {"offline", "copilot: gh failed (1): error connecting to api.github.com"},
        {"not-found", "copilot: needs scope user"},
    };
    for (const auto& [name, error] : failures)
        EXPECT_EQ(error_of(gh_answer_parse(captured(name))), error) << name;
    const GithubAnswer user = answer_of(captured("user-ok"));
    EXPECT_EQ(user.status, 200);
    // The parsed answer goes on to the login step, which shows that the two fit together on real
    // output.
    EXPECT_EQ(std::get<GithubLogin>(copilot_login_parse(user)).name, "octo-cat");
}

// Leading blank lines are skipped, colour codes removed and the text cut at 120 characters, so 300
// letters become 120. If nothing but white space was printed, the message ends after the exit
// code, without a colon.
TEST(GhAnswerParse, AFailureKeepsTheFirstLineOfStandardErrorCleanedAndShort) {
    const std::pair<CliOutput, std::string> cases[] = {
        {output("", 1,
                "\n\x1b[31merror\x1b[0m connecting to api.github.com\ncheck your connection"),
         "copilot: gh failed (1): error connecting to api.github.com"},
        {output("", 1, std::string(300, 'x')), "copilot: gh failed (1): " + std::string(120, 'x')},
        {output("", 2, " \n \n"), "copilot: gh failed (2)"},
    };
    for (const auto& [out, error] : cases)
        EXPECT_EQ(error_of(gh_answer_parse(out)), error) << out.stderr_text;
}

// Spaces and quotes around a name are removed. A capital letter or a hyphen makes the whole text
// invalid instead of being dropped, but a name that is too long is cut: 41 letters become 40.
TEST(OauthScopeClean, KeepsOnlyScopeNames) {
    EXPECT_EQ(oauth_scope_clean("  \"read:user\" "), "read:user");
    EXPECT_EQ(oauth_scope_clean("manage_billing:copilot"), "manage_billing:copilot");
    EXPECT_EQ(oauth_scope_clean(std::string(40, 'a')), std::string(40, 'a'));
    EXPECT_EQ(oauth_scope_clean(std::string(41, 'a')), std::string(40, 'a'));
    EXPECT_EQ(oauth_scope_clean("Read:user"), std::nullopt);
    EXPECT_EQ(oauth_scope_clean("read-user"), std::nullopt);
    EXPECT_EQ(oauth_scope_clean("\"\""), std::nullopt);
    EXPECT_EQ(oauth_scope_clean(""), std::nullopt);
}

// The login becomes part of the path, so one with slashes or dots has to be refused before it can
// point to another address. The year 2100 and month 12 still pass; 1999, 2101, month 0 and month
// 13 do not.
TEST(GithubApiPath, NamesTheUserOrAValidUsageRequest) {
    using Kind = GithubRequest::Kind;
    EXPECT_EQ(github_api_path(GithubRequest::user()), "user");
    EXPECT_EQ(github_api_path(GithubRequest::usage(Kind::ai_credit, "octo-cat", 2026, 3)),
              "users/octo-cat/settings/billing/ai_credit/usage?year=2026&month=3");
    EXPECT_EQ(github_api_path(GithubRequest::usage(Kind::premium_request, "a", 2100, 12)),
              "users/a/settings/billing/premium_request/usage?year=2100&month=12");
    const GithubRequest refused[] = {
        GithubRequest::usage(Kind::ai_credit, "-octo", 2026, 3),
        GithubRequest::usage(Kind::ai_credit, std::string(40, 'a'), 2026, 3),
        GithubRequest::usage(Kind::ai_credit, "octo/../x", 2026, 3),
        GithubRequest::usage(Kind::ai_credit, "", 2026, 3),
        GithubRequest::usage(Kind::ai_credit, "octo", 1999, 3),
        GithubRequest::usage(Kind::ai_credit, "octo", 2101, 3),
        GithubRequest::usage(Kind::ai_credit, "octo", 2026, 0),
        GithubRequest::usage(Kind::ai_credit, "octo", 2026, 13),
    };
    for (const auto& request : refused)
        EXPECT_EQ(github_api_path(request), std::nullopt) << request.login << " " << request.year;
    // The longest login allowed; the one with 40 letters is refused above.
    EXPECT_TRUE(github_login_valid(std::string(39, 'a')));
}

}  // namespace
}  // namespace gw
