/*
 * Connects the device sign-in to the program: one function fills the services with the real clock,
 * client and tasks, the other exposes them as commands. Each command hands the shared services to
 * the sign-in code and turns the result into a JSON answer or an error.
 */
#include "providers/github_app/github_commands.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/task.hpp"
#include "core/command_registry.hpp"
#include "platform/bridge.hpp"
#include "providers/detect/github_client_id.hpp"

namespace gw {

DeviceSignInServices program_device_sign_in(std::function<void()> signed_in_changed) {
    return {
        .client_id = github_client_id(),
        .new_client = [] { return github_client_new(); },
        .clock = &system_clock(),
        .sleep = [](std::chrono::seconds span) { system_clock().sleep_for(span); },
        .start_poll = [](std::function<void()> poll) { spawn("github-device-poll", poll); },
        .signed_in_changed = std::move(signed_in_changed),
    };
}

void register_github_commands(DeviceSignInServices services) {
    // The handlers are kept after this call returns, so each holds a share of one constant
    // services object instead of a reference to the parameter.
    const auto shared = std::make_shared<const DeviceSignInServices>(std::move(services));
    register_command("github_device_state", [shared](const CommandArgs&, Reply& reply) {
        reply.ok_json_text(json_text(github_device_state(*shared)));
    });
    register_command("github_device_start", [shared](const CommandArgs&, Reply& reply) {
        auto started = github_device_start(*shared);
        if (auto* error = std::get_if<std::string>(&started)) return reply.err(*error);
        reply.ok_json_text(json_text(std::get<nlohmann::ordered_json>(started)));
    });
    register_command("github_sign_out", [shared](const CommandArgs&, Reply& reply) {
        if (auto error = github_sign_out(*shared)) return reply.err(*error);
        reply.ok(nullptr);
    });
}

}  // namespace gw
