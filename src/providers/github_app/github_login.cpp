#include "providers/github_app/github_login.hpp"

#include <mutex>

namespace gw {

namespace {

struct GithubLoginState {
    std::mutex mutex;
    std::uint64_t generation = 0;
    DeviceFlow flow;
};

GithubLoginState& login_state() {
    static GithubLoginState state;
    return state;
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

}  // namespace gw
