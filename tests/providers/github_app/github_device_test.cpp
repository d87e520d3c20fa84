/*
 * Drives the device sign-in through its whole course against a scripted GitHub, an in-memory key
 * store and a fake clock. Starting a sign-in asks for a code and hands the poll to the fixture as
 * a closure. The test then runs that closure on its own thread, so nothing really waits. Results
 * are read back from the flow snapshot, the recorded sleeps, the requests the fake server saw and
 * the key store. The flow, its login generation and the installed key store belong to the process
 * rather than to a test, so the fixture resets them before and after each case.
 */
#include "providers/github_app/github_device.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "core/command_table.hpp"
#include "fake_github.hpp"
#include "memory_key_store.hpp"
#include "outcome.hpp"
#include "platform/bridge.hpp"
#include "platform/key_store.hpp"
#include "providers/github_app/github_commands.hpp"
#include "providers/github_app/github_login.hpp"
#include "providers/github_app/github_tokens.hpp"
#include "recording_reply.hpp"

namespace gw {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::seconds;
using test::error_of;

// In milliseconds, while GitHub's lifetimes are in seconds: 900 s ends at kNow + 900'000.
constexpr std::int64_t kNow = 1'773'532'800'000;
constexpr const char* kDeviceCode = "POST /login/device/code";
constexpr const char* kTokenPost = "POST /login/oauth/access_token";
constexpr const char* kCodeAnswer =
    R"({"device_code":"dc_1","user_code":"abcd-1234","expires_in":900,"interval":5})";

const KeySpec& slot() {
    return KEY_SLOTS[kGithubTokenSlot];
}

// The device sign-in against a fake GitHub. Sleeps move a fake clock on at once, and the poll
// runs when the test says so.
class DeviceSignIn : public ::testing::Test {
  protected:
    // Leaves an idle flow and a default code answer with a lifetime of 900 s and an interval of 5
    // s. Tests that need other values script the same route again.
    void SetUp() override {
        install_key_store(keychain_);
        github_reset_login();
        github_->script(kDeviceCode, {{200, kCodeAnswer}});
    }
    // Another store is installed here because the installed one is shared by the process, and a
    // later test must not find this test's tokens or its failure switches.
    void TearDown() override {
        github_reset_login();
        install_key_store(std::make_shared<test::MemoryKeyStore>());
    }

    // The callbacks hold this fixture and the address of its clock, so whatever keeps the services
    // must let go of them before the test ends. Passing nullopt stands for a program without a
    // client id.
    DeviceSignInServices services(std::optional<std::string> client_id = "Iv1.abc") {
        // The addresses are copied into the closure so that a client can still be made after a
        // test has destroyed github_.
        const std::string web = github_->web_base(), api = github_->api_base();
        return {
            .client_id = std::move(client_id),
            .new_client = [web, api] { return github_client_new(web, api); },
            .clock = &clock_,
            .sleep =
                [this](seconds span) {
                    // The order matters to the hook: it runs when the wait is recorded and the
                    // time has passed, but before the poll goes on to its request. A cancel or
                    // sign-out from the hook therefore falls between a sleep and the request after
                    // it.
                    sleeps_.push_back(span.count());
                    clock_.advance(span);
                    if (on_sleep_) on_sleep_();
                },
            .start_poll = [this](std::function<void()> poll) { poll_ = std::move(poll); },
            .signed_in_changed = [this] { ++changes_; },
        };
    }
    ordered_json start() { return test::value_of<ordered_json>(github_device_start(services())); }
    // Starts a sign-in and polls it to its end against the scripted token answers.
    ordered_json sign_in(std::vector<test::FakeGithub::Answer> token_answers) {
        // The token answers are scripted before the start, so they are in place once the poll
        // runs.
        github_->script(kTokenPost, std::move(token_answers));
        start();
        run_poll();
        return device_flow_json(github_flow_snapshot());
    }
    // The closure is moved out of poll_ before it runs, so each sign-in can be polled once, and a
    // second call without a new start fails the assertion instead of polling again.
    void run_poll() {
        ASSERT_TRUE(poll_);
        std::exchange(poll_, nullptr)();
    }
    std::size_t token_posts() const { return github_->seen(kTokenPost).size(); }

    std::shared_ptr<test::MemoryKeyStore> keychain_ = std::make_shared<test::MemoryKeyStore>();
    // Held by pointer so that a test can take the server away in the middle of a sign-in.
    std::unique_ptr<test::FakeGithub> github_ = std::make_unique<test::FakeGithub>();
    FakeClock clock_{kNow};
    // The length of each wait in seconds, in order. The tests read the polling interval from it.
    std::vector<std::int64_t> sleeps_;
    std::function<void()> on_sleep_;
    std::function<void()> poll_;
    // Counts the signed_in_changed calls, which tests compare with the sign-ins and sign-outs that
    // took effect.
    int changes_ = 0;
};

// A second start while a code is waiting gives back the same code without asking GitHub again. The
// code is shown in capitals although GitHub sent it in small letters.
TEST_F(DeviceSignIn, StartShowsTheUserCodeAndReusesAWaitingFlow) {
    EXPECT_EQ(start(), ordered_json({{"state", "waiting"},
                                     {"userCode", "ABCD-1234"},
                                     {"expiresAt", kNow + 900'000}}));
    EXPECT_EQ(github_->seen(kDeviceCode).at(0).body, "client_id=Iv1.abc");
    clock_.advance(seconds(10));
    EXPECT_EQ(start()["userCode"], "ABCD-1234");
    EXPECT_EQ(github_->seen(kDeviceCode).size(), 1u);

    // With 20 seconds left a new code is asked for.
    github_->script(kDeviceCode, {{200, R"({"device_code":"dc_2","user_code":"WXYZ"})"}});
    // 10 s and 870 s make 880 of the 900 s, too little for a user to be handed the old code again.
    clock_.advance(seconds(870));
    EXPECT_EQ(start()["userCode"], "WXYZ");
    EXPECT_EQ(github_->seen(kDeviceCode).size(), 2u);
}

// A lifetime is held between 60 and 1800 s: 30 becomes 60 and 5000 becomes 1800. A value that is
// not a JSON integer, such as 600.0, "60" or null, counts as 900. Intervals are held between 5 and
// 60 s, so 3 becomes 5, 7 stays and 120 becomes 60.
TEST_F(DeviceSignIn, LifetimeAndIntervalAreKeptWithinBounds) {
    // expired_token ends each poll at its first request, so sleeps_ then holds the starting
    // interval alone.
    github_->script(kTokenPost, {{200, R"({"error":"expired_token"})"}});
    const struct {
        json expires_in, interval;
        std::int64_t lifetime_s, interval_s;
    } cases[] = {
        {30, 0, 60, 5},       {5000, 3, 1800, 5},    {600.0, 7, 900, 7},
        {"60", 120, 900, 60}, {nullptr, -1, 900, 5},
    };
    for (const auto& c : cases) {
        github_reset_login();
        github_->script(kDeviceCode, {{200, json{{"device_code", "dc"},
                                                 {"user_code", "abcd"},
                                                 {"expires_in", c.expires_in},
                                                 {"interval", c.interval}}
                                                .dump()}});
        sleeps_.clear();
        // Compared with the clock's present time and not kNow, because the polls of the earlier
        // cases have moved the clock on.
        EXPECT_EQ(start()["expiresAt"], clock_.now_ms() + c.lifetime_s * 1000) << c.expires_in;
        run_poll();
        EXPECT_EQ(sleeps_, std::vector<std::int64_t>{c.interval_s}) << c.interval;
    }
}

// Each refusal must come back as an error text and leave neither a waiting flow nor a poll behind.
// A user code of three characters is too short, while four are accepted in other tests, and a
// space spoils either code. The text for an unexpected answer lists the names of its fields and
// not their values. A body that is not JSON is reported by its HTTP status.
TEST_F(DeviceSignIn, StartRefusals) {
    EXPECT_EQ(error_of(github_device_start(services(std::nullopt))),
              "GitHub sign-in is not available");
    const struct {
        test::FakeGithub::Answer answer;
        const char* error;
    } cases[] = {
        {{200, R"({"device_code":"dc","user_code":"abc"})"},
         "github: unexpected answer, fields device_code,user_code"},
        {{200, R"({"device_code":"dc","user_code":"ab cd"})"},
         "github: unexpected answer, fields device_code,user_code"},
        {{200, R"({"device_code":"d c","user_code":"abcd"})"},
         "github: unexpected answer, fields device_code,user_code"},
        {{200, R"({"error":"incorrect_client_credentials"})"}, "github: client id not accepted"},
        {{200, R"({"error":"device_flow_disabled"})"}, "github: device flow is off for this app"},
        {{400, R"({"error":"Bad-Thing"})"}, "github: unknown"},
        {{500, "oops"}, "github: HTTP 500"},
    };
    for (const auto& c : cases) {
        github_->script(kDeviceCode, {c.answer});
        EXPECT_EQ(error_of(github_device_start(services())), c.error) << c.answer.body;
    }
    EXPECT_EQ(github_flow_snapshot().state, DeviceFlow::State::idle);
    EXPECT_FALSE(poll_);
}

TEST_F(DeviceSignIn, PollsEachIntervalSlowsDownAndStoresTheTokens) {
    // Traced through the waits: 5 s before the pending answer and 5 s before the first slow_down,
    // which makes it 10. The next slow_down brings its own 30, and the last two add 5 each, giving
    // 35 and then 40 before the tokens arrive.
    const ordered_json flow = sign_in({
        {200, R"({"error":"authorization_pending"})"},
        {200, R"({"error":"slow_down"})"},
        {200, R"({"error":"slow_down","interval":30})"},
        {200, R"({"error":"slow_down"})"},
        {200, R"({"error":"slow_down"})"},
        {200, R"({"access_token":"gho_A","token_type":"bearer","refresh_token":"ghr_B",
                  "expires_in":28800})"},
    });
    EXPECT_EQ(flow, ordered_json({{"state", "done"}}));
    // The first request waits one interval; slow_down adds 5 s or takes GitHub's, up to 60.
    EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{5, 5, 10, 30, 35, 40}));
    // The body is form-encoded, so the colons of the grant type appear as %3A.
    EXPECT_EQ(github_->seen(kTokenPost).at(0).body,
              "client_id=Iv1.abc&device_code=dc_1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3A"
              "grant-type%3Adevice_code");
    // The expiry counts from the moment the tokens arrive, 125 s of fake time after the start, so
    // it is compared with the moved clock.
    EXPECT_EQ(tokens_decode(*keychain_->item(slot())),
              (Tokens{"gho_A", "ghr_B", clock_.now_ms() + 28'800'000, std::nullopt}));
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(github_device_state(services())["signedIn"], true);
}

// 58 + 5 would be 63, so the second wait shows the cap of 60. The denial then ends the poll.
TEST_F(DeviceSignIn, SlowDownStopsAtAMinute) {
    github_->script(kDeviceCode,
                    {{200, R"({"device_code":"dc","user_code":"abcd","interval":58})"}});
    github_->script(kTokenPost,
                    {{200, R"({"error":"slow_down"})"}, {200, R"({"error":"access_denied"})"}});
    start();
    run_poll();
    EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{58, 60}));
}

// An error code in the body decides the outcome whether the status is 200 or 400. Codes are
// compared exactly: Access-Denied is no denial but a failure with an unknown code. An access token
// of a type other than bearer is refused as well. None of these outcomes may write to the key
// store or announce a change.
TEST_F(DeviceSignIn, OutcomesThatAreNotASignIn) {
    const struct {
        test::FakeGithub::Answer answer;
        json flow;
    } cases[] = {
        {{200, R"({"error":"access_denied"})"}, {{"state", "denied"}}},
        {{400, R"({"error":"expired_token"})"}, {{"state", "expired"}}},
        {{400, R"({"error":"token_expired"})"}, {{"state", "expired"}}},
        {{400, R"({"error":"Access-Denied"})"}, {{"state", "failed"}, {"why", "github: unknown"}}},
        {{400, R"({"error":"unsupported_grant_type"})"},
         {{"state", "failed"}, {"why", "github: unsupported_grant_type"}}},
        {{200, R"({"access_token":"a","token_type":"mac"})"},
         {{"state", "failed"},
          {"why", "github: unexpected answer, fields access_token,token_type"}}},
        {{502, "gateway"}, {{"state", "failed"}, {"why", "github: HTTP 502"}}},
    };
    for (const auto& c : cases) {
        // No reset is needed between the cases, since a flow that has ended is not reused and the
        // next start asks for a new code.
        EXPECT_EQ(sign_in({c.answer}), c.flow) << c.answer.body;
        EXPECT_EQ(keychain_->item(slot()), std::nullopt);
    }
    EXPECT_EQ(changes_, 0);
}

// With a lifetime of 60 s and the default interval of 5 s, requests go out at 5, 10 and so on up
// to 55 s, which makes 11. The twelfth wait ends exactly at the deadline, where the flow expires
// without asking again.
TEST_F(DeviceSignIn, TheCodeRunsOutAtItsDeadlineWithoutAFurtherRequest) {
    github_->script(kDeviceCode,
                    {{200, R"({"device_code":"dc","user_code":"abcd","expires_in":60})"}});
    github_->script(kTokenPost, {{200, R"({"error":"authorization_pending"})"}});
    start();
    run_poll();
    EXPECT_EQ(device_flow_json(github_flow_snapshot()), ordered_json({{"state", "expired"}}));
    EXPECT_EQ(sleeps_.size(), 12u);
    EXPECT_EQ(token_posts(), 11u);
}

// Each failed request comes after a wait of its own, so three sleeps show that the poll tried
// three times and then gave up.
TEST_F(DeviceSignIn, ThreeFailedRequestsInARowEndTheSignIn) {
    start();
    github_.reset();  // GitHub goes away
    run_poll();
    EXPECT_EQ(device_flow_json(github_flow_snapshot()),
              ordered_json({{"state", "failed"}, {"why", "copilot: could not reach GitHub"}}));
    EXPECT_EQ(sleeps_.size(), 3u);
}

// The poll has to look at the flow again after every wait. GitHub would answer with a token here,
// so a request sent after the cancel would sign the user in against their wish.
TEST_F(DeviceSignIn, ACancelWhileWaitingStopsThePollWithoutARequest) {
    github_->script(kTokenPost, {{200, R"({"access_token":"gho_A"})"}});
    start();
    on_sleep_ = [] { github_reset_login(); };
    run_poll();
    EXPECT_EQ(github_flow_snapshot().state, DeviceFlow::State::idle);
    EXPECT_EQ(token_posts(), 0u);
    EXPECT_EQ(keychain_->item(slot()), std::nullopt);
}

// The scripted token must not reach the key store once the sign-out has run, or the user would be
// signed in again without having asked.
TEST_F(DeviceSignIn, ASignOutDuringTheSignInLeavesNoTokens) {
    github_->script(kTokenPost, {{200, R"({"access_token":"gho_A"})"}});
    start();
    on_sleep_ = [this] { EXPECT_EQ(github_sign_out(services()), std::nullopt); };
    run_poll();
    EXPECT_EQ(github_flow_snapshot().state, DeviceFlow::State::idle);
    EXPECT_EQ(keychain_->item(slot()), std::nullopt);
    EXPECT_EQ(changes_, 1);  // the sign-out's own
}

// github_forget moves the login generation on. A save that carries the generation read before it
// is superseded and writes nothing, while one with the present generation goes through. This keeps
// a late poll from putting back tokens that were just removed.
TEST_F(DeviceSignIn, SavesAndRemovalsOfOneGenerationCannotCross) {
    const std::uint64_t generation = github_login_generation();
    EXPECT_EQ(github_forget("Iv1.abc"), std::nullopt);
    EXPECT_EQ(github_tokens_save_for(generation, Tokens{"gho_A"}), TokenSave::superseded);
    EXPECT_EQ(keychain_->item(slot()), std::nullopt);
    EXPECT_EQ(github_tokens_save_for(github_login_generation(), Tokens{"gho_A"}), TokenSave::saved);
    keychain_->fail_writes(true);
    EXPECT_EQ(github_tokens_save_for(github_login_generation(), Tokens{"gho_B"}),
              TokenSave::failed);
}

// Tokens that cannot be stored make the flow fail, although GitHub granted them, and no change is
// announced.
TEST_F(DeviceSignIn, TokensTheKeyStoreRefusesFailTheSignIn) {
    keychain_->fail_writes(true);
    EXPECT_EQ(sign_in({{200, R"({"access_token":"gho_A"})"}}),
              ordered_json({{"state", "failed"}, {"why", "key store"}}));
    EXPECT_EQ(changes_, 0);
}

TEST_F(DeviceSignIn, SignOutRemovesTheTokensAndResetsTheFlow) {
    sign_in({{200, R"({"access_token":"gho_A"})"}});
    ASSERT_TRUE(keychain_->item(slot()));
    EXPECT_EQ(github_sign_out(services()), std::nullopt);
    EXPECT_EQ(keychain_->item(slot()), std::nullopt);
    EXPECT_EQ(
        github_device_state(services()),
        ordered_json({{"available", true}, {"signedIn", false}, {"flow", {{"state", "idle"}}}}));
    // One change for the sign-in and one for the sign-out.
    EXPECT_EQ(changes_, 2);

    // The tokens are put back behind the flow's back to try a removal that fails. It returns the
    // error and must not announce a change, since the tokens are still there.
    keychain_->put(slot(), tokens_encode(Tokens{"gho_A"}));
    keychain_->fail_erases(true);
    EXPECT_EQ(github_sign_out(services()), "GitHub key store unavailable");
    EXPECT_EQ(changes_, 2);
}

// Without a client id the stored tokens are left alone and not counted: signedIn is false although
// the slot is filled. The flow is still reset and the change still announced.
TEST_F(DeviceSignIn, WithoutAClientIdSignOutOnlyResetsTheFlow) {
    keychain_->put(slot(), tokens_encode(Tokens{"gho_A"}));
    start();
    EXPECT_EQ(github_sign_out(services(std::nullopt)), std::nullopt);
    EXPECT_EQ(github_flow_snapshot().state, DeviceFlow::State::idle);
    EXPECT_TRUE(keychain_->item(slot()));
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(
        github_device_state(services(std::nullopt)),
        ordered_json({{"available", false}, {"signedIn", false}, {"flow", {{"state", "idle"}}}}));
}

// Compares the answers as text, because equality of parsed JSON objects would not show a change in
// the order of their members.
TEST_F(DeviceSignIn, TheCommandsAnswerTheirRecordsInFieldOrder) {
    register_github_commands(services());
    const auto answer_text = [](std::string_view name) {
        auto reply = test::RecordingReply::make();
        bound_command (*find_command(name))(CommandArgs(json::object()), *reply);
        return reply->wait().text;
    };
    const std::string waiting = R"({"state":"waiting","userCode":"ABCD-1234","expiresAt":)" +
                                std::to_string(kNow + 900'000) + "}";
    // In call order: signed out and idle, the started flow, then the sign-in while it waits.
    const struct {
        const char* command;
        std::string text;
    } calls[] = {
        {"github_device_state", R"({"available":true,"signedIn":false,"flow":{"state":"idle"}})"},
        {"github_device_start", waiting},
        {"github_device_state", R"({"available":true,"signedIn":false,"flow":)" + waiting + "}"},
    };
    // The calls depend on each other: the start in the middle makes the flow that the last state
    // call reports.
    for (const auto& c : calls)
        EXPECT_EQ(answer_text(c.command), c.text) << c.command;
    for (const char* name : {"github_device_state", "github_device_start", "github_sign_out"})
        register_command(name, nullptr);  // the bodies hold this fixture
}

// A code passes only in its plain form, such as slow_down. Capitals, hyphens, an empty string or
// 41 characters turn it into "unknown", so odd text from an answer does not reach a message. A
// value that is not a string, or a body that is not an object, counts as no error at all.
TEST(OauthErrorCode, PlainCodesOnly) {
    EXPECT_EQ(oauth_error_code({{"error", "slow_down"}}), "slow_down");
    EXPECT_EQ(oauth_error_code({{"error", "Access-Denied"}}), "unknown");
    EXPECT_EQ(oauth_error_code({{"error", std::string(41, 'a')}}), "unknown");
    EXPECT_EQ(oauth_error_code({{"error", ""}}), "unknown");
    EXPECT_EQ(oauth_error_code({{"error", 5}}), std::nullopt);
    EXPECT_EQ(oauth_error_code(json::array()), std::nullopt);
}

}  // namespace
}  // namespace gw
