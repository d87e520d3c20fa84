/*
 * Looks for a newer release and installs it, answering either a result or an error text that
 * becomes the command's reply. Checking and installing each build their own updater from the
 * configuration, so an install repeats the check and relies on nothing an earlier check found. The
 * two share no state; a single flag keeps installs from overlapping.
 */
#include "app/update.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "core/config.hpp"
#include "errreport/report.hpp"
#include "platform/bridge.hpp"
#include "platform/self_update.hpp"
#include "platform/shell.hpp"

namespace gw {

namespace {

using nlohmann::json;

std::atomic<bool> install_running{false};

// Releases the one-install mark however the install ends.
struct InstallMark {
    // exchange gives back the old value, so only the call that turned the flag from false to true
    // has taken it.
    bool taken = !install_running.exchange(true);
    ~InstallMark() {
        // A refused call must leave the flag alone: if A is installing and B is turned away, B
        // clearing it would let C install alongside A.
        if (taken) install_running = false;
    }
};

std::variant<Updater, std::string> build_updater(const std::filesystem::path& executable) {
    return Updater::build({.endpoint = config::update_manifest_url(),
                           .pubkey = config::update_public_key(),
                           .current_version = config::app_version(),
                           .target = update_target(),
                           .executable = executable});
}

template <typename Result>
void answer(Reply& reply, const Result& result) {
    if (const auto* error = std::get_if<std::string>(&result)) {
        reply.err(*error);
    } else {
        reply.ok(std::get<json>(result));
    }
}

}  // namespace

UpdateEnvironment running_program() {
    // The shell is looked up when the restart is wanted, not when the environment is made; with
    // none, the answer is false and install_update turns that into an error text.
    return {current_executable(), [](const std::filesystem::path& executable) {
                Shell* shell = Shell::current();
                if (!shell) return false;
                shell->restart(executable);
                return true;
            }};
}

std::variant<json, std::string> check_update() {
    const std::string current = config::app_version();
    auto updater = build_updater(current_executable());
    if (auto* error = std::get_if<std::string>(&updater)) return *error;
    const CheckResult result = std::get<Updater>(updater).check();
    if (const auto* release = std::get_if<Release>(&result)) {
        return json{{"current", current}, {"latest", release->version}, {"newer", true}};
    }
    json none = {{"current", current}, {"latest", nullptr}, {"newer", false}};
    if (std::holds_alternative<std::monostate>(result)) return none;
    const CheckFailure& failure = std::get<CheckFailure>(result);
    // A missing build is an answer, not an error: latest stays null and newer stays false, with
    // noBuild added, and nothing is reported.
    if (failure.no_build_for_platform) {
        none["noBuild"] = true;
        return none;
    }
    report_failure("update-check", failure.text);
    return failure.text;
}

std::optional<std::string> install_update(const UpdateEnvironment& environment) {
    // Held until the function returns, so the flag is cleared on each early return too.
    const InstallMark mark;
    if (!mark.taken) return "an update is already being installed";
    auto updater = build_updater(environment.executable);
    if (auto* error = std::get_if<std::string>(&updater)) return *error;
    const Updater& ready = std::get<Updater>(updater);
    const CheckResult result = ready.check();
    // A failed check, a missing build included, ends the install with its text and is not reported
    // from here.
    if (const auto* failure = std::get_if<CheckFailure>(&result)) return failure->text;
    const auto* release = std::get_if<Release>(&result);
    if (release == nullptr) return "no update";
    if (auto error = ready.download_and_install(*release)) {
        report_failure("update-install", *error);
        return error;
    }
    // By now the new release is in place, so a false answer means only that the old program is
    // still the one running.
    if (environment.restart(environment.executable)) return std::nullopt;
    return "the update is installed, but the program could not restart";
}

void register_update_commands(UpdateEnvironment environment) {
    register_command("check_update",
                     [](const CommandArgs&, Reply& reply) { answer(reply, check_update()); });
    // The environment is copied in at binding, so installs keep the executable path found then,
    // while check_update asks for it on each call.
    register_command("install_update", [environment](const CommandArgs&, Reply& reply) {
        if (auto error = install_update(environment))
            reply.err(*error);
        else
            reply.ok(nullptr);
    });
}

}  // namespace gw
