/*
 * Holds the one sign-in state of the process: the flow shown to the user and the generation that
 * says which poll may still change it. A poll gets its generation from the start and hands it back
 * when it finishes or stores tokens; on a mismatch the call changes nothing.
 */
#include "providers/github_app/github_login.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

namespace gw {

namespace {

struct GithubLoginState {
    std::mutex mutex;
    // No poll holds 0, since a start increments the number before answering it.
    std::uint64_t generation = 0;
    DeviceFlow flow;
    // Held across every write and removal of the stored tokens.
    std::mutex tokens_mutex;
};

// The static is built once, on first use, even when several threads call at the same time.
GithubLoginState& login_state() {
    static GithubLoginState state;
    return state;
}

const char* state_text(DeviceFlow::State state) {
    switch (state) {
        case DeviceFlow::State::idle:
            return "idle";
        case DeviceFlow::State::waiting:
            return "waiting";
        case DeviceFlow::State::done:
            return "done";
        case DeviceFlow::State::denied:
            return "denied";
        case DeviceFlow::State::expired:
            return "expired";
        case DeviceFlow::State::failed:
            return "failed";
    }
    return "idle";
}

}  // namespace

DeviceFlow github_flow_snapshot() {
    std::lock_guard lock(login_state().mutex);
    return login_state().flow;
}

std::uint64_t github_login_generation() {
    std::lock_guard lock(login_state().mutex);
    return login_state().generation;
}

void github_reset_login() {
    std::lock_guard lock(login_state().mutex);
    ++login_state().generation;
    login_state().flow = DeviceFlow{};
}

std::uint64_t github_begin_waiting(std::string user_code, std::int64_t expires_at) {
    std::lock_guard lock(login_state().mutex);
    login_state().flow = {
        .state = DeviceFlow::State::waiting,
        .user_code = std::move(user_code),
        .expires_at = expires_at,
    };
    return ++login_state().generation;
}

bool github_finish_login(std::uint64_t generation, DeviceFlow outcome) {
    std::lock_guard lock(login_state().mutex);
    // Comparing and setting under one lock leaves no gap for a start or reset to slip in between.
    if (login_state().generation != generation) return false;
    login_state().flow = std::move(outcome);
    return true;
}

// Takes tokens_mutex first and the state mutex inside it. `change` may therefore call
// github_reset_login, but must not call this function again, as the mutex is not recursive.
// Without a generation `change` runs unconditionally.
bool github_tokens_change(std::optional<std::uint64_t> generation,
                          const std::function<void()>& change) {
    std::lock_guard tokens_lock(login_state().tokens_mutex);
    if (generation && github_login_generation() != *generation) return false;
    change();
    return true;
}

nlohmann::ordered_json device_flow_json(const DeviceFlow& flow) {
    nlohmann::ordered_json json{{"state", state_text(flow.state)}};
    if (flow.state == DeviceFlow::State::waiting) {
        json["userCode"] = flow.user_code;
        json["expiresAt"] = flow.expires_at;
    }
    if (flow.state == DeviceFlow::State::failed) json["why"] = flow.why;
    return json;
}

}  // namespace gw
