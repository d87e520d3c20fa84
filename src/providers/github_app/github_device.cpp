/*
 * Runs the device sign-in from the first request to stored tokens. A start asks for the codes,
 * sets the shared flow waiting under a new generation and hands a poll to a background task. The
 * poll sleeps, asks the token endpoint and reads the answer until an outcome is reached, then
 * stores the tokens before it publishes that outcome. The generation ties these steps together:
 * once a later start or a sign-out has moved it on, the older poll drops its result.
 */
#include "providers/github_app/github_device.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "providers/github_app/github_login.hpp"
#include "providers/github_app/github_tokens.hpp"
#include "providers/mod/answer_shape.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;
using std::chrono::seconds;
using State = DeviceFlow::State;

// A waiting code with more than this left is shown again; one with exactly 30,000 ms or less is
// replaced, so the user has time to type it in.
constexpr std::int64_t kReuseWaitingMs = 30'000;
// Counts sends in a row without an answer: the first two are retried after the next interval, the
// third ends the sign-in. An answer of whatever status sets the count back to zero.
constexpr int kFailedSendsAllowed = 2;

// Puts the text of answer_shape in the message rather than the body itself, since the body can
// hold codes or tokens.
std::string unexpected_answer(const json& body) {
    return "github: unexpected answer, fields " + answer_shape(body);
}

std::string http_status_error(std::uint16_t status) {
    return "github: HTTP " + std::to_string(status);
}

// A whole non-negative JSON number; none for anything else.
std::optional<std::uint64_t> whole_count(const json& value) {
    // The unsigned case comes first because a count above the signed range would not survive the
    // int64 read below.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Seconds the codes stay usable: 900 when missing or not a whole count, otherwise held within 60
// to 1800, so 30 becomes 60 and 3600 becomes 1800.
seconds lifetime_of(const json& body) {
    const auto given = whole_count(json_member(body, "expires_in"));
    if (!given) return seconds(900);
    return seconds(std::clamp<std::uint64_t>(*given, 60, 1800));
}

// Seconds between polls, from 5 to 60: a missing value or 3 gives 5, 8 stays 8 and 90 gives 60.
seconds interval_of(const json& body) {
    const auto given = whole_count(json_member(body, "interval"));
    if (!given || *given < 6) return seconds(5);
    return seconds(std::min<std::uint64_t>(*given, 60));
}

bool user_code_valid(const json& value) {
    if (!value.is_string()) return false;
    const auto& code = value.get_ref<const std::string&>();
    return code.size() >= 4 && code.size() <= 16 && std::ranges::all_of(code, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
           });
}

// Tighter than the 512 characters oauth_token_valid allows; the code is sent back in the form of
// each poll.
bool device_code_valid(const json& value) {
    return value.is_string() && value.get_ref<const std::string&>().size() <= 100 &&
           oauth_token_valid(value.get_ref<const std::string&>());
}

// Changes ASCII letters only, which is enough after user_code_valid and does not depend on the
// locale.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Error text for an answer that gave no usable codes. The error code is looked at before the
// status, because an answer with status 200 can carry one; the last line is for a 200 whose codes
// are missing or malformed.
std::string device_code_refusal(const GithubAnswer& answer) {
    if (const auto code = oauth_error_code(answer.body)) {
        if (*code == "incorrect_client_credentials") return "github: client id not accepted";
        if (*code == "device_flow_disabled") return "github: device flow is off for this app";
        return "github: " + *code;
    }
    if (answer.status != 200) return http_status_error(answer.status);
    return unexpected_answer(answer.body);
}

DeviceFlow failed(std::string why) {
    return {.state = State::failed, .why = std::move(why)};
}

// The sign-in's outcome once GitHub has answered or the code has run out; tokens when the user
// approved.
struct PollEnd {
    DeviceFlow outcome;
    std::optional<Tokens> tokens{};
};

// What one answer of the token endpoint means; none to go on polling.
std::optional<PollEnd> read_token_answer(const GithubAnswer& answer, std::int64_t now_ms,
                                         seconds& interval) {
    // Valid tokens decide first, whatever the status is.
    if (auto tokens = github_token_parse(answer.body, now_ms))
        return PollEnd{{.state = State::done}, std::move(tokens)};
    const auto code = oauth_error_code(answer.body);
    if (!code)
        return PollEnd{failed(answer.status == 200 ? unexpected_answer(answer.body)
                                                   : http_status_error(answer.status))};
    if (*code == "authorization_pending") return std::nullopt;
    if (*code == "slow_down") {
        const auto asked = whole_count(json_member(answer.body, "interval")).value_or(0);
        // Changes the caller's variable, so the slower pace lasts for the rest of the poll. From 5
        // seconds, an answer without its own interval gives max(0, 10) = 10 and one naming 30
        // gives 30; the next line caps the result at 60.
        const auto slower = std::max<std::uint64_t>(asked, interval.count() + 5);
        interval = seconds(std::min<std::uint64_t>(slower, 60));
        return std::nullopt;
    }
    if (*code == "expired_token" || *code == "token_expired")
        return PollEnd{{.state = State::expired}};
    if (*code == "access_denied") return PollEnd{{.state = State::denied}};
    return PollEnd{failed("github: " + *code)};
}

// Polls until the sign-in ends; none when its generation was moved on meanwhile.
std::optional<PollEnd> poll_until_end(const DevicePoll& poll,
                                      const DeviceSignInServices& services) {
    const Clock& clock = *services.clock;
    // Measured on the monotonic clock, so a change of the system time neither shortens nor
    // stretches the wait.
    const Instant deadline = clock.monotonic_now() + poll.lifetime;
    seconds interval = poll.interval;
    int failed_sends = 0;
    const auto superseded = [&] { return github_login_generation() != poll.generation; };
    for (;;) {
        // Sleeping first puts a full interval before the first token request, and puts retries
        // after a failed send behind the same wait.
        services.sleep(interval);
        if (superseded()) return std::nullopt;
        if (clock.monotonic_now() >= deadline) return PollEnd{{.state = State::expired}};
        GithubResult sent =
            github_form_post(poll.client, "/login/oauth/access_token",
                             {{"client_id", poll.client_id},
                              {"device_code", poll.device_code},
                              {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
        // Checked again because a sign-out or a new start can come while the request is under way;
        // its answer is then dropped unread.
        if (superseded()) return std::nullopt;
        if (auto* error = std::get_if<std::string>(&sent)) {
            if (++failed_sends > kFailedSendsAllowed) return PollEnd{failed(std::move(*error))};
            continue;
        }
        failed_sends = 0;
        if (auto end = read_token_answer(std::get<GithubAnswer>(sent), clock.now_ms(), interval))
            return end;
    }
}

// Stores the approved tokens for the poll's own generation. The outcome is failed when the key
// store refused them; none when a cancel or sign-out came first.
std::optional<DeviceFlow> store_tokens(const Tokens& tokens, std::uint64_t generation) {
    switch (github_tokens_save_for(generation, tokens)) {
        case TokenSave::saved:
            return DeviceFlow{.state = State::done};
        case TokenSave::failed:
            return failed("key store");
        // There is no outcome to publish, as the flow now belongs to whatever moved the generation
        // on.
        case TokenSave::superseded:
            break;
    }
    return std::nullopt;
}

}  // namespace

// The code ends up in error messages, hence the narrow alphabet: "slow_down" is kept, while "Bad
// code" or an empty text becomes "unknown" and still counts as an error.
std::optional<std::string> oauth_error_code(const json& body) {
    const json& error = json_member(body, "error");
    if (!error.is_string()) return std::nullopt;
    const auto& code = error.get_ref<const std::string&>();
    const bool plain = !code.empty() && code.size() <= 40 && std::ranges::all_of(code, [](char c) {
        return (c >= 'a' && c <= 'z') || c == '_';
    });
    return plain ? code : "unknown";
}

nlohmann::ordered_json github_device_state(const DeviceSignInServices& services) {
    if (!services.client_id)
        return {{"available", false}, {"signedIn", false}, {"flow", {{"state", "idle"}}}};
    bool signed_in = false;
    // A key store that throws is reported as not signed in, so the state can still be answered.
    try {
        signed_in = github_tokens_load(services.client_id).has_value();
    } catch (...) {
    }
    return {{"available", true},
            {"signedIn", signed_in},
            {"flow", device_flow_json(github_flow_snapshot())}};
}

std::variant<nlohmann::ordered_json, std::string> github_device_start(
    const DeviceSignInServices& services) {
    if (!services.client_id) return std::string("GitHub sign-in is not available");
    const std::int64_t now = services.clock->now_ms();
    // A second start thus keeps the code already shown and the poll that belongs to it.
    if (const DeviceFlow flow = github_flow_snapshot();
        flow.state == State::waiting && flow.expires_at - now > kReuseWaitingMs)
        return device_flow_json(flow);

    auto client = services.new_client();
    if (auto* error = std::get_if<std::string>(&client)) return std::move(*error);
    GithubResult sent = github_form_post(std::get<GithubClient>(client), "/login/device/code",
                                         {{"client_id", *services.client_id}});
    if (auto* error = std::get_if<std::string>(&sent)) return std::move(*error);
    const GithubAnswer& answer = std::get<GithubAnswer>(sent);
    const json& device_code = json_member(answer.body, "device_code");
    const json& user_code = json_member(answer.body, "user_code");
    if (oauth_error_code(answer.body) || answer.status != 200 || !device_code_valid(device_code) ||
        !user_code_valid(user_code))
        return device_code_refusal(answer);

    const seconds lifetime = lifetime_of(answer.body);
    // From here on an older poll is superseded. The expiry counts from `now`, read before the
    // request, so the time the request took is not added to it.
    const std::uint64_t generation = github_begin_waiting(
        upper(user_code.get<std::string>()),
        now + std::chrono::duration_cast<std::chrono::milliseconds>(lifetime).count());
    DevicePoll poll{std::get<GithubClient>(std::move(client)),
                    *services.client_id,
                    device_code.get<std::string>(),
                    interval_of(answer.body),
                    lifetime,
                    generation};
    // The task can outlive this call, so it holds its own copies; the clock is copied as a pointer
    // and must live as long as the poll.
    services.start_poll([poll = std::move(poll), services] { github_device_poll(poll, services); });
    return device_flow_json(github_flow_snapshot());
}

void github_device_poll(const DevicePoll& poll, const DeviceSignInServices& services) {
    std::optional<PollEnd> end = poll_until_end(poll, services);
    if (!end) return;
    if (end->tokens) {
        // Stored before the flow is set, so "done" is not shown until the key store has the
        // tokens; a store failure replaces the outcome.
        auto stored = store_tokens(*end->tokens, poll.generation);
        if (!stored) return;
        end->outcome = std::move(*stored);
    }
    // Read before the outcome is moved away below. Listeners are told only when this poll's
    // generation is still current and its tokens were stored.
    const bool done = end->outcome.state == State::done;
    if (github_finish_login(poll.generation, std::move(end->outcome)) && done)
        services.signed_in_changed();
}

std::optional<std::string> github_sign_out(const DeviceSignInServices& services) {
    std::optional<std::string> error;
    try {
        // The flow is reset before the deletion, so it is idle even when an error comes back;
        // listeners are told only when none did.
        error = github_forget(services.client_id);
    } catch (...) {
        return std::string("GitHub key store unavailable");
    }
    if (error) return error;
    services.signed_in_changed();
    return std::nullopt;
}

}  // namespace gw
