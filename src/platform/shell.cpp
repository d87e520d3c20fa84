/*
 * Holds what start-up registers under one mutex and drives the main loop with it. Events requested
 * from outside `run` are posted to the main thread and reach the handler through `deliver`. `run`
 * stores the handler, posts the setup step and the ready event, and delivers the exit event itself
 * when the loop returns. The last functions end the whole process.
 */
#include "platform/shell.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "base/main_loop.hpp"
#include "base/process.hpp"

namespace gw {

namespace {

// Set for the span of `run`, the final exit event included; atomic because `current` may be called
// from another thread.
std::atomic<Shell*> running_shell = nullptr;

std::string_view policy_name(ActivationPolicy policy) {
    return policy == ActivationPolicy::regular ? "regular" : "accessory";
}

}  // namespace

std::string_view run_event_name(RunEvent event) {
    switch (event) {
        case RunEvent::ready:
            return "ready";
        case RunEvent::exit_requested:
            return "exit-requested";
        case RunEvent::exit:
            return "exit";
        case RunEvent::reopen:
            return "reopen";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

Shell::Shell(Observer observer) : observer_(std::move(observer)) {}

Shell* Shell::current() {
    return running_shell;
}

void Shell::observe(const std::string& action) const {
    if (observer_) observer_(action);
}

void Shell::add_plugin(std::string name) {
    // The observer is called before the mutex is taken, so it may itself call methods that lock,
    // such as `plugins`.
    observe("plugin " + name);
    std::lock_guard lock(mutex_);
    plugins_.push_back(std::move(name));
}

std::vector<std::string> Shell::plugins() const {
    std::lock_guard lock(mutex_);
    return plugins_;
}

void Shell::set_command_handler(CommandHandler handler) {
    observe("command handler");
    std::lock_guard lock(mutex_);
    command_handler_ = std::move(handler);
}

// Answers a copy, so the caller can run the handler without holding the mutex.
CommandHandler Shell::command_handler() const {
    std::lock_guard lock(mutex_);
    return command_handler_;
}

void Shell::set_desk_handler(DeskHandler handler) {
    std::lock_guard lock(mutex_);
    desk_handler_ = std::move(handler);
}

DeskHandler Shell::desk_handler() const {
    std::lock_guard lock(mutex_);
    return desk_handler_;
}

void Shell::set_setup(SetupStep step) {
    observe("setup step");
    std::lock_guard lock(mutex_);
    setup_ = std::move(step);
}

void Shell::set_activation_policy(ActivationPolicy policy) {
    observe("activation policy " + std::string(policy_name(policy)));
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

std::optional<ActivationPolicy> Shell::activation_policy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void Shell::deliver(RunEvent event) {
    observe("event " + std::string(run_event_name(event)));
    if (run_event_handler_) run_event_handler_(event);
}

int Shell::run(RunEventHandler handler) {
    observe("run");
    run_event_handler_ = std::move(handler);
    running_shell = this;
    post_main([this] {
        SetupStep setup;
        {
            // The step is copied out and run unlocked: a setup step that calls a setter here would
            // otherwise block on the mutex.
            std::lock_guard lock(mutex_);
            setup = setup_;
        }
        if (setup) {
            observe("setup");
            // `stop_program` does not return, so a failed setup never gets as far as the ready
            // event.
            if (const auto failure = setup()) stop_program("Failed to setup app: " + *failure);
        }
        deliver(RunEvent::ready);
    });
    const int code = MainLoop::instance().run();
    deliver(RunEvent::exit);
    running_shell = nullptr;
    return code;
}

void Shell::exit(int code) {
    // Both steps share one task, so the handler has seen the exit request before the loop is told
    // to end.
    post_main([this, code] {
        deliver(RunEvent::exit_requested);
        MainLoop::instance().exit(code);
    });
}

void Shell::restart(std::filesystem::path executable) {
    observe("restart");
    {
        // The target is stored before the exit is posted, so it is already there when `run`
        // returns.
        std::lock_guard lock(mutex_);
        restart_target_ = std::move(executable);
    }
    exit(0);
}

std::optional<std::filesystem::path> Shell::restart_target() const {
    std::lock_guard lock(mutex_);
    return restart_target_;
}

void Shell::reopen() {
    post_main([this] { deliver(RunEvent::reopen); });
}

void stop_program(const std::string& message) {
    try {
        // Terminating from inside the catch block keeps the exception current; after the block,
        // `std::current_exception` would be null.
        throw std::runtime_error(message);
    } catch (...) {
        std::terminate();
    }
}

void end_program(int code) {
    end_child_processes();
    // `_Exit` does not flush the C streams, so this must come first.
    std::fflush(nullptr);
    std::_Exit(code);
}

void force_end_program(int code) {
    kill_child_processes();
    std::_Exit(code);
}

}  // namespace gw
