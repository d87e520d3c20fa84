/*
 * Runs antigravity_read from end to end, with scripts in the role of ps and lsof and loopback
 * servers in the role of the language server. A test writes the process list and port lines into
 * the temporary home, sets the servers' answers, then calls the read with the fixture's options.
 * The read takes a pid and token from ps and ports from lsof, then posts to two methods whose
 * answers become one JSON reading. The scripts look at those files when they run, so the files
 * must be written before the read and the argument logs checked after it.
 */
#include "providers/antigravity/antigravity_read.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_language_server.hpp"
#include "fake_tool.hpp"
#include "outcome.hpp"
#include "refresh/normalise.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::error_of;
using test::FakeAnswer;
using test::FakeLanguageServer;
using Transport = FakeLanguageServer::Transport;

// Only hex digits and hyphens, because a token read from a process line is cut at the first other
// character. The servers get the same value and answer 403 to a different one.
constexpr const char* kToken = "5f3c2a1e-9b8d-4c7a-a6e5-0d1f2b3c4d5e";
constexpr const char* kStatusMethod = "GetUserStatus";
constexpr const char* kQuotaMethod = "RetrieveUserQuotaSummary";

// The leading blanks copy the padded pid column of ps. Since --random_port follows the flags, a
// token or port placed last in `flags` has to be cut at the blank after it, not at the line end.
std::string server_line(const std::string& pid, const std::string& flags) {
    return "  " + pid +
           " /Applications/Antigravity.app/Contents/Resources/app/extensions/antigravity/bin/"
           "language_server_macos_arm --enable_lsp " +
           flags + " --random_port\n";
}

// An lsof line for `pid` listening on `port`.
std::string listen_line(const std::string& pid, std::uint16_t port) {
    return "language_ " + pid + " me 12u IPv4 0x5ab3c1 0t0 TCP 127.0.0.1:" + std::to_string(port) +
           " (LISTEN)\n";
}

// A server that answers both methods, its user status naming `who`.
void answer_as(FakeLanguageServer& server, const std::string& who) {
    // The name passes through antigravity_read into the reading, where who_answered looks it up;
    // that is how a test with two servers tells which one was used.
    server.answer(kStatusMethod, {200, json{{"userStatus", {{"name", who}}}}.dump()});
    server.answer(kQuotaMethod, {200, R"({"response":{"groups":[{"displayName":"Gemini"}]}})"});
}

// A reading without the name gives "(nobody)", so the comparison fails with a readable text and no
// missing key is accessed.
std::string who_answered(const ReadOutcome& outcome) {
    const json reading = test::value_of<json>(outcome);
    const auto pointer = "/userStatus/name"_json_pointer;
    return reading.contains(pointer) ? reading[pointer].get<std::string>() : "(nobody)";
}

// Fake ps and lsof under a temporary home: ps prints a chosen process list; lsof prints the
// listening lines chosen for the pid it is asked about, and logs each pid it is asked about.
class AntigravityRead : public ::testing::Test {
  protected:
    AntigravityRead() {
        // `>` keeps only the arguments of the latest ps run. The list is read when the script
        // runs, so a test can call processes() again between two reads.
        options_.ps_program = test::install_fake_tool(
            home_, "bin/ps",
            "echo \"$@\" > '" + file("ps-args") + "'\nexec cat '" + file("ps-output") + "'\n");
        // `>>` gathers the arguments of all lsof runs in order, which lsof_pids relies on. The
        // empty loop leaves `pid` holding the last argument, so a run ending in "-p 4242" prints
        // lsof-4242. If listening() was not called for a pid, that file is missing and the script
        // exits with cat's error.
        options_.lsof_program = test::install_fake_tool(
            home_, "bin/lsof",
            "echo \"$@\" >> '" + file("lsof-args") + "'\nfor pid; do :; done\n" + "exec cat '" +
                file("lsof-") + "'\"$pid\"\n");
        options_.command_limit = 5s;
        // Bounds the wait for a held answer, which its server sends only when it closes.
        options_.client.timeout = 2s;
    }

    std::string file(const std::string& name) const { return (home_.path() / name).string(); }
    void processes(const std::string& ps_output) { home_.write("ps-output", ps_output); }
    // Replaces any earlier lines for this pid. The order of `ports` is kept in the file, and with
    // it the order in which they are tried.
    void listening(const std::string& pid, const std::vector<std::uint16_t>& ports) {
        std::string lines = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";
        for (const auto port : ports)
            lines += listen_line(pid, port);
        home_.write("lsof-" + pid, lines);
    }
    void mark_installed() { home_.write(".antigravity/argv.json", "{}"); }
    std::vector<std::string> lsof_pids() const {
        std::vector<std::string> pids;
        std::string args = home_.read("lsof-args").value_or("");
        // Each logged line ends in " -p <pid>", and the case-sensitive search skips the -P before
        // it. The pid starts four characters after the match and runs to the line end, so " -p
        // 100\n" gives "100".
        for (std::size_t at = args.find(" -p "); at != std::string::npos;
             at = args.find(" -p ", at + 1))
            pids.push_back(args.substr(at + 4, args.find('\n', at) - at - 4));
        return pids;
    }

    test::TempHome home_;
    AntigravityReadOptions options_;
};

TEST_F(AntigravityRead, ReadsTheUserStatusAndQuotaSummaryOverTlsWithTheToken) {
    FakeLanguageServer server(Transport::tls, kToken);
    ASSERT_TRUE(server.valid());
    server.answer(kStatusMethod, {200, R"({"userStatus":{"userTier":{"name":"Pro"}}})"});
    server.answer(kQuotaMethod, {200, R"({"response":{"groups":[]},"extra":1})"});
    processes("    1 /sbin/launchd\n" + server_line("4242", std::string("--csrf_token ") + kToken));
    listening("4242", {server.port()});

    const json reading = test::value_of<json>(antigravity_read(options_));
    EXPECT_EQ(reading, json::parse(R"({"userStatus":{"userTier":{"name":"Pro"}},
                                       "quotaSummary":{"groups":[]}})"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.content_type, "application/json");
        EXPECT_EQ(request.protocol_version, "1");
        EXPECT_EQ(request.csrf_token, kToken);
        EXPECT_EQ(request.body, "{}");
    }
    EXPECT_EQ(home_.read("ps-args"), "-ax -o pid=,command=\n");
    // -a joins lsof's filters with AND; without it, lsof would also list listening sockets of
    // other processes. The log holding a single line shows that lsof ran once.
    EXPECT_EQ(home_.read("lsof-args"), "-a -iTCP -sTCP:LISTEN -n -P -p 4242\n");
}

TEST_F(AntigravityRead, ItsReadingGivesTheQuotaWindowsAndPlan) {
    FakeLanguageServer server(Transport::tls, kToken);
    server.answer(kStatusMethod,
                  {200, R"({"userStatus":{"email":"me@example.com","userTier":{"name":"Pro"}}})"});
    server.answer(kQuotaMethod, {200, R"({"response":{"groups":[{"displayName":"Gemini Pro",
        "buckets":[{"window":"5h","remainingFraction":0.58,"resetTime":"2099-01-01T00:00:00Z"},
                   {"window":"weekly","remainingFraction":0.25}]}]}})"});
    processes(server_line("4242", std::string("--csrf_token ") + kToken));
    listening("4242", {server.port()});

    const json raw = test::value_of<json>(antigravity_read(options_));
    const auto reading = reading_from_raw("a", 1'700'000'000'000.0, raw);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->plan, "Pro");
    ASSERT_EQ(reading->windows.size(), 2u);
    EXPECT_EQ(reading->windows[0].id, "a:Gemini Pro:5h");
    // Has to come out as 58 although 0.58 * 100 is slightly below 58 in doubles, where plain
    // cutting would give 57.
    EXPECT_EQ(reading->windows[0].left_pct, 58u);
    EXPECT_EQ(reading->windows[1].id, "a:Gemini Pro:w");
    EXPECT_EQ(reading->windows[1].left_pct, 25u);
}

TEST_F(AntigravityRead, PlainHttpIsTriedAfterHttpsOnTheSamePort) {
    FakeLanguageServer server(Transport::plain, kToken);
    answer_as(server, "plain");
    processes(server_line("4242", std::string("--csrf_token=") + kToken));
    listening("4242", {server.port()});

    // This server cannot complete a TLS handshake, so the answer can only have come over plain
    // http. The token is joined to its flag by "=" here, the other accepted form.
    EXPECT_EQ(who_answered(antigravity_read(options_)), "plain");
}

TEST_F(AntigravityRead, TheHubPortIsTriedBeforeTheListedPorts) {
    FakeLanguageServer listed(Transport::plain, kToken);
    FakeLanguageServer hub(Transport::plain, kToken);
    answer_as(listed, "listed");
    answer_as(hub, "hub");
    listening("4242", {listed.port()});

    // The first read has no hub port and proves the listed server reachable, so "hub" in the
    // second read is due to the order and not to a dead listed port.
    processes(server_line("4242", std::string("--csrf_token ") + kToken));
    EXPECT_EQ(who_answered(antigravity_read(options_)), "listed");

    // The hub port is not among lsof's lines and still comes first.
    processes(server_line("4242", std::string("--csrf_token ") + kToken + " --hub-port " +
                                      std::to_string(hub.port())));
    EXPECT_EQ(who_answered(antigravity_read(options_)), "hub");
}

TEST_F(AntigravityRead, EachCandidateIsAskedInTurnUntilOneAnswers) {
    FakeLanguageServer server(Transport::plain, kToken);
    answer_as(server, "second");
    processes(server_line("100", "--csrf_token 00") + server_line("200", "--csrf_token 11") +
              server_line("300", std::string("--csrf_token ") + kToken) +
              server_line("400", std::string("--csrf_token ") + kToken));
    // 100 listens nowhere; 200 listens on the server's port with a token it refuses.
    listening("200", {server.port()});
    listening("300", {server.port()});
    listening("400", {server.port()});

    EXPECT_EQ(who_answered(antigravity_read(options_)), "second");
    // 400 would answer too but is absent: ports are looked up process by process, and the search
    // ends at the first answer.
    EXPECT_EQ(lsof_pids(), (std::vector<std::string>{"100", "200", "300"}));
}

TEST_F(AntigravityRead, AServerThatRefusesTheTokenCannotBeReached) {
    FakeLanguageServer server(Transport::plain, kToken);
    answer_as(server, "never");
    processes(server_line("4242", "--csrf_token 0bad-cafe"));
    listening("4242", {server.port()});

    EXPECT_EQ(error_of(antigravity_read(options_)), "could not reach the Antigravity server");
    // The server logs a request before it checks the token, so this shows that it was reached and
    // that the error comes from its 403, not from a failed connection.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().csrf_token, "0bad-cafe");
}

// A port whose server answers badly is passed over for the next one; alone, it leaves the
// Antigravity server unreachable rather than giving a partial reading.
TEST_F(AntigravityRead, BadAnswersMoveTheReadOnToTheNextPort) {
    options_.client.max_answer_bytes = 4096;
    const std::string big_status = json{{"userStatus", {{"name", std::string(5000, 'x')}}}}.dump();
    // Each case spoils one method only. The held answer has the body "{}", which would be accepted
    // if it came in time, so its lateness alone makes it fail.
    const struct {
        const char* name;
        const char* method;
        FakeAnswer answer;
    } cases[] = {
        {"an error status", kStatusMethod, {500, R"({"code":"internal"})"}},
        {"a redirect", kStatusMethod, {307, ""}},
        {"a truncated answer", kStatusMethod, {200, R"({"userStatus":{"name":)"}},
        {"an answer that is not JSON", kStatusMethod, {200, "<html>busy</html>"}},
        {"an empty answer", kQuotaMethod, {200, ""}},
        {"a user status that is a list", kStatusMethod, {200, R"([{"userStatus":{}}])"}},
        {"a user status that is a text", kStatusMethod, {200, R"("ok")"}},
        {"an oversized answer", kStatusMethod, {200, big_status}},
        {"a quota summary that fails", kQuotaMethod, {503, "unavailable"}},
        {"an answer later than the time-out", kQuotaMethod, {200, "{}", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLanguageServer bad(Transport::plain, kToken);
        FakeLanguageServer good(Transport::plain, kToken);
        answer_as(bad, "bad");
        // Overwrites one of the two answers set above; the other method still answers well, and
        // that half must not pass for a reading.
        bad.answer(c.method, c.answer);
        answer_as(good, "good");
        processes(server_line("4242", std::string("--csrf_token ") + kToken));

        listening("4242", {bad.port(), good.port()});
        EXPECT_EQ(who_answered(antigravity_read(options_)), "good");

        listening("4242", {bad.port()});
        EXPECT_EQ(error_of(antigravity_read(options_)), "could not reach the Antigravity server");
    }
}

TEST_F(AntigravityRead, TheQuotaSummaryIsTheResponseMemberOrNull) {
    // The status answer is the base of the reading and quotaSummary is written over it, so "old"
    // becomes 2. A quota answer that is a list or a text has no member to take and gives null, not
    // an error. A null status counts as an empty object, unlike a list or a text, which makes the
    // port fail.
    const struct {
        const char* status;
        const char* quota;
        const char* reading;
    } cases[] = {
        {R"({"a":1})", R"({"response":[1]})", R"({"a":1,"quotaSummary":[1]})"},
        {R"({"a":1})", R"({"other":{}})", R"({"a":1,"quotaSummary":null})"},
        {R"({"a":1})", R"(["response"])", R"({"a":1,"quotaSummary":null})"},
        {R"({"a":1})", R"("response")", R"({"a":1,"quotaSummary":null})"},
        {R"({"a":1,"quotaSummary":"old"})", R"({"response":2})", R"({"a":1,"quotaSummary":2})"},
        {"null", R"({"response":{}})", R"({"quotaSummary":{}})"},
    };
    FakeLanguageServer server(Transport::plain, kToken);
    processes(server_line("4242", std::string("--csrf_token ") + kToken));
    listening("4242", {server.port()});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " / " + c.quota);
        server.answer(kStatusMethod, {200, c.status});
        server.answer(kQuotaMethod, {200, c.quota});
        EXPECT_EQ(test::value_of<json>(antigravity_read(options_)), json::parse(c.reading));
    }
}

TEST_F(AntigravityRead, WithoutALanguageServerItIsNotRunningOrNotInstalled) {
    // None of these lines counts: 500 has a token but a hyphen in its program name, and 600 has
    // the right name but no token.
    processes(
        "    1 /sbin/launchd\n"
        "  500 /opt/language-server --csrf_token ab\n" +
        server_line("600", "--hub-port 5555"));
    EXPECT_EQ(error_of(antigravity_read(options_)), "Antigravity is not installed");
    mark_installed();
    EXPECT_EQ(error_of(antigravity_read(options_)), "Antigravity is not running");
    // The log does not exist, so lsof ran in neither read: without a candidate there are no ports
    // to look up.
    EXPECT_EQ(home_.read("lsof-args"), std::nullopt);
}

TEST_F(AntigravityRead, AFailedProcessListIsShownOnlyWhenAntigravityIsInstalled) {
    options_.ps_program = (home_.path() / "bin/missing-ps").string();
    EXPECT_EQ(error_of(antigravity_read(options_)), "Antigravity is not installed");
    mark_installed();
    EXPECT_EQ(error_of(antigravity_read(options_)),
              options_.ps_program + ": No such file or directory (os error 2)");

    options_.ps_program = test::install_fake_tool(home_, "bin/slow-ps", "exec sleep 30\n");
    options_.command_limit = 200ms;
    EXPECT_EQ(error_of(antigravity_read(options_)), options_.ps_program + " timed out");
}

TEST_F(AntigravityRead, AFailedPortListLeavesOnlyTheHubPort) {
    FakeLanguageServer server(Transport::plain, kToken);
    answer_as(server, "hub");
    // Long enough for the fake ps to answer on a busy machine, far short of the hanging lsof.
    options_.command_limit = 2s;
    options_.lsof_program = test::install_fake_tool(home_, "bin/slow-lsof", "exec sleep 30\n");

    // lsof runs into the limit and yields no ports, yet the read goes on with the hub port from
    // the process line.
    processes(server_line("4242", std::string("--csrf_token ") + kToken +
                                      " --hub-port=" + std::to_string(server.port())));
    EXPECT_EQ(who_answered(antigravity_read(options_)), "hub");

    options_.lsof_program = (home_.path() / "bin/missing-lsof").string();
    processes(server_line("4242", std::string("--csrf_token ") + kToken));
    EXPECT_EQ(error_of(antigravity_read(options_)), "could not reach the Antigravity server");
}

TEST_F(AntigravityRead, TheSystemProgramsRunWithTheClearedEnvironment) {
    // Copied into a string, because the pointer from getenv may not outlive the setenv below.
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("GW_SECRET_FOR_CHILD", "leak", 1);
    ::setenv("PATH", "/somewhere/else:/usr/bin:/bin", 1);
    // ${...-unset} prints "unset" only if the variable is absent; an empty one would print
    // nothing. The script lists no processes, so the outcome of the read is not checked.
    options_.ps_program =
        test::install_fake_tool(home_, "bin/env-ps",
                                "echo \"PATH=$PATH\" > '" + file("ps-env") +
                                    "'\n"
                                    "echo \"SECRET=${GW_SECRET_FOR_CHILD-unset}\" >> '" +
                                    file("ps-env") + "'\n");
    antigravity_read(options_);
    ::unsetenv("GW_SECRET_FOR_CHILD");
    ::setenv("PATH", saved_path.c_str(), 1);

    EXPECT_EQ(home_.read("ps-env"),
              "PATH=" + home_.path().string() +
                  "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n"
                  "SECRET=unset\n");
}

}  // namespace
}  // namespace gw
