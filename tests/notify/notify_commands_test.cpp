/*
 * Drives the notify and ntfy_send commands through the dispatcher, with a fake clock, a recording
 * notifier and a loopback push server in place of the real ones. A notify call answers before its
 * notification is shown on a worker thread, so tests wait on the notifier or on the report list
 * before checking. A push answers with the outcome of its HTTP request, so its checks can follow
 * at once.
 */
#include "notify/notify_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"
#include "base/clock.hpp"
#include "base/main_loop.hpp"
#include "fake_ntfy_server.hpp"
#include "recording_notifier.hpp"
#include "recording_reply.hpp"

namespace gw {
namespace {

using nlohmann::json;
using Reports = std::vector<std::pair<std::string, std::string>>;

// The registered commands hold pointers to this fixture's members, so they may be called only
// while it lives; SetUp registers them anew for each test.
class NotifyCommands : public ::testing::Test {
  protected:
    void SetUp() override { bind(server.url()); }

    // A test may call this again to replace the registration, for instance with a shorter timeout.
    // The default of ten seconds is far longer than a loopback answer takes.
    void bind(const std::string& ntfy_server,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        register_notify_commands({.notifier = &notifier,
                                  .clock = &clock,
                                  .report =
                                      [this](std::string_view tag, std::string_view text) {
                                          // This runs on the notification worker while the test
                                          // thread may be reading the list, hence the lock and the
                                          // wake-up.
                                          std::lock_guard lock(reports_mutex);
                                          reports.emplace_back(tag, text);
                                          reports_changed.notify_all();
                                      },
                                  .ntfy_server = ntfy_server,
                                  .ntfy_timeout = timeout});
    }

    // Blocks until the command has replied, so a returned answer is final, though work the command
    // handed to another thread may still be under way.
    static test::Answer call(const std::string& name, const json& args) {
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(dispatch_command(name, args, reply));
        return reply->wait();
    }
    static test::Answer push(const std::string& topic, const std::string& title = "t",
                             const std::string& message = "m") {
        return call("ntfy_send", {{"topic", topic}, {"title", title}, {"message", message}});
    }

    test::FakeNtfyServer server;
    FakeClock clock{1'765'886'400'123};
    test::RecordingNotifier notifier;
    // Written by the notification worker.
    std::mutex reports_mutex;
    std::condition_variable reports_changed;
    Reports reports;
};

TEST_F(NotifyCommands, NotifyShowsTitleAndBodyUnderAnIdentifierOfTheMillisecond) {
    EXPECT_EQ(call("notify", {{"title", "Codex: 5-hour limit"}, {"body", "8% left."}}).value,
              json(nullptr));
    const auto shown = notifier.wait_for_shown(1);
    EXPECT_EQ(shown[0].id, "gaugewatch-1765886400123");
    EXPECT_EQ(shown[0].title, "Codex: 5-hour limit");
    EXPECT_EQ(shown[0].body, "8% left.");
    EXPECT_TRUE(reports.empty());
}

// Each identifier is the larger of the clock's millisecond and the last one used plus one. Three
// calls at 123 give 123, 124 and 125; at 124 the next free number is 126; at 134 the clock is
// ahead again and is used as it is; after the step back, 135 follows 134.
TEST_F(NotifyCommands, IdentifiersStayUniqueWithinTheRun) {
    const json args = {{"title", "t"}, {"body", "b"}};
    call("notify", args);
    call("notify", args);  // the same millisecond
    call("notify", args);
    clock.advance(std::chrono::milliseconds(1));  // a millisecond the run already used
    call("notify", args);
    clock.advance(std::chrono::milliseconds(10));
    call("notify", args);
    clock.set_wall_ms(1'765'886'000'000);  // the wall clock stepped back
    call("notify", args);
    std::vector<std::string> ids;
    // The worker shows notifications after the calls have answered, so all six are awaited before
    // the comparison.
    for (const Notification& shown : notifier.wait_for_shown(6))
        ids.push_back(shown.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"gaugewatch-1765886400123", "gaugewatch-1765886400124",
                                        "gaugewatch-1765886400125", "gaugewatch-1765886400126",
                                        "gaugewatch-1765886400134", "gaugewatch-1765886400135"}));
}

TEST_F(NotifyCommands, AFailureToShowIsReportedAndTheCallStillAnswersNull) {
    notifier.failure = "no session bus: Cannot autolaunch D-Bus";
    EXPECT_EQ(call("notify", {{"title", "t"}, {"body", "b"}}).value, json(nullptr));
    std::unique_lock lock(reports_mutex);
    // The report can come after the answer or before this wait begins; the predicate covers both,
    // since it is checked before sleeping.
    reports_changed.wait(lock, [this] { return !reports.empty(); });
    EXPECT_EQ(reports, (Reports{{"notify", "no session bus: Cannot autolaunch D-Bus"}}));
}

TEST_F(NotifyCommands, NotifyWithoutATextBodyShowsNothing) {
    // The number 3 is not turned into text: the call is rejected with an error that names the
    // argument and the type expected.
    EXPECT_EQ(call("notify", {{"title", "t"}, {"body", 3}}).error,
              R"(Command "notify": argument "body" has the wrong type (expected a text))");
    EXPECT_TRUE(notifier.shown().empty());
}

TEST_F(NotifyCommands, ASlowNotificationServerHoldsNeitherTheCallNorTheMainThread) {
    // While held, the notifier completes nothing, so these calls can return only if they do not
    // wait for it.
    notifier.held = true;  // the server takes its time to answer
    for (const char* title : {"first", "second"})
        EXPECT_EQ(call("notify", {{"title", title}, {"body", "b"}}).value, json(nullptr));
    EXPECT_TRUE(notifier.shown().empty()) << "both calls answered before the server did";
    notifier.release();
    const auto shown = notifier.wait_for_shown(2);
    EXPECT_EQ(shown[0].title, "first");
    EXPECT_EQ(shown[1].title, "second");
    // Neither notification may be shown from the thread that made the calls, which is the one that
    // would stall.
    for (const std::thread::id thread : notifier.threads())
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(NotifyCommands, AClickOnANotificationShowsThePanelOnTheMainThread) {
    // A default thread id stands for no thread, so it tells "not called yet" apart from a call on
    // the wrong thread.
    std::thread::id shown_on;
    install_notification_click(notifier, [&] { shown_on = std::this_thread::get_id(); });
    // The desktop's signal arrives on a thread of the notifier's own.
    std::thread([this] { notifier.click("gaugewatch-1"); }).join();
    EXPECT_EQ(shown_on, std::thread::id()) << "not before the main loop runs it";
    // The exit is posted after the click's own task, so the loop runs the click first and then
    // returns; without it run() would not end.
    post_main([] { MainLoop::instance().exit(0); });
    MainLoop::instance().run();
    EXPECT_EQ(shown_on, std::this_thread::get_id());
}

TEST_F(NotifyCommands, APushIsOneJsonPostToTheServersRoot) {
    const std::string title = "Claude Code: 5-hour limit \u2014 \u00fcber \u23f0";
    EXPECT_EQ(push("limits-0a1b2c3d4e5f60718293", title, "3% left.\nsecond \"line\"").value,
              json(nullptr));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/");
    EXPECT_EQ(requests[0].content_type, "application/json");
    // The keys come in alphabetical order, as nlohmann::json sorts them. The line break and quotes
    // are escaped, while the dash, umlaut and clock sign in the title travel as plain UTF-8.
    EXPECT_EQ(requests[0].body, R"({"message":"3% left.\nsecond \"line\"","title":")" + title +
                                    R"(","topic":"limits-0a1b2c3d4e5f60718293"})");
}

TEST_F(NotifyCommands, OnlyPlainTopicsAreSent) {
    // Each of these holds a character other than an ASCII letter, a digit, "_" or "-", or is
    // empty. They are refused before a request is made, so the server sees none.
    for (const std::string topic : {"", "my topic", "a.b", "a/b", "caf\u00e9", "a\tb", "a?x=1"})
        EXPECT_EQ(push(topic).error, "invalid topic") << topic;
    EXPECT_TRUE(server.requests().empty());
    // Both ends of each allowed range are covered, and 300 characters show that a long topic is
    // not refused here.
    for (const std::string& topic :
         std::vector<std::string>{"A", "az_AZ-09", std::string(300, 'x')})
        EXPECT_EQ(push(topic).value, json(nullptr)) << topic;
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(NotifyCommands, ErrorStatusesRejectAndOtherStatusesSucceed) {
    struct Case {
        int status;
        std::optional<std::string> error;
    };
    const std::string url = server.url();
    // Rejection starts with the 4xx codes, so a 302 counts as delivered. The hundreds digit
    // chooses "client" or "server", and 599, which has no standard phrase, gets a placeholder.
    for (const Case& c : {
             Case{200, std::nullopt},
             Case{204, std::nullopt},
             Case{302, std::nullopt},
             Case{404, "HTTP status client error (404 Not Found) for url (" + url + ")"},
             Case{429, "HTTP status client error (429 Too Many Requests) for url (" + url + ")"},
             Case{503, "HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
             Case{599,
                  "HTTP status server error (599 <unknown status code>) for url (" + url + ")"},
         }) {
        server.answer(c.status);
        const test::Answer answer = push("topic");
        EXPECT_EQ(answer.error, c.error) << c.status;
        // An answer carries a value exactly when it carries no error.
        EXPECT_EQ(answer.value.has_value(), !c.error.has_value()) << c.status;
    }
    EXPECT_TRUE(reports.empty()) << "push failures go back to the page alone";
}

TEST_F(NotifyCommands, AServerThatDoesNotAnswerInTimeRejectsWithTheTimeOut) {
    // The server's one second is five times this limit, so the timeout comes first even on a slow
    // machine.
    bind(server.url(), std::chrono::milliseconds(200));
    server.delay(std::chrono::seconds(1));
    const test::Answer answer = push("topic");
    EXPECT_EQ(answer.error,
              "error sending request for url (" + server.url() + "): operation timed out");
}

TEST_F(NotifyCommands, AServerThatCannotBeReachedRejectsWithTheConnectionError) {
    const std::string closed = server.url();
    // Stopping closes the port but leaves its number unchanged, so the commands still aim at an
    // address where nothing listens.
    server.stop();
    const auto error = push("topic").error;
    ASSERT_TRUE(error);
    // Just the start is compared, because the reason after it depends on the system.
    EXPECT_TRUE(error->starts_with("error sending request for url (" + closed +
                                   "): error trying to connect: "))
        << *error;
}

}  // namespace
}  // namespace gw
