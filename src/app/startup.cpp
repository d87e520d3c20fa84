/*
 * Takes the program from its first step to its exit code. app_main prepares signals and the
 * failure hook, claims the data folder, fills the shell, builds the context on a separate thread
 * and only then serves pages and enters the loop. The steps come in as a table of functions, of
 * which adopt_descendants, claim_instance and open_windows may be empty; the others are called or
 * handed on without a check.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "app/dispatcher.hpp"
#include "app/file_commands.hpp"
#include "app/program_pages.hpp"
#include "app/signal_end.hpp"
#include "app/single_start.hpp"
#include "app/update.hpp"
#include "base/process.hpp"
#include "core/paths.hpp"
#include "core/poll_log.hpp"
#include "core/settings_file.hpp"
#include "errreport/commands.hpp"
#include "errreport/failure_hook.hpp"
#include "platform/exit_signals.hpp"
#include "platform/self_update.hpp"

namespace gw {

namespace {

// The context's construction is deep; it gets the stack the desktop shell gives it elsewhere.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it; a failure to
// start the thread or inside `body` stops the program.
void run_on_own_stack(const std::function<void()>& body, std::size_t stack_bytes) {
    // Lives on the caller's stack and is shared with the new thread by pointer, which holds
    // because the caller joins that thread before returning.
    struct Job {
        const std::function<void()>& body;
        std::exception_ptr failure;
    } job{body, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    const int error = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            auto* running = static_cast<Job*>(raw);
            try {
                running->body();
            } catch (...) {
                // An exception cannot cross to another thread by itself, so it is kept for the
                // caller to find after the join.
                running->failure = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number and does not set errno.
    if (error != 0) {
        stop_program("could not start the thread that builds the application context: " +
                     std::string(std::strerror(error)));
    }
    pthread_join(thread, nullptr);
    if (job.failure) {
        // Rethrowing makes the failure the current exception when terminate is called, so a
        // terminate handler can still read what it was.
        try {
            std::rethrow_exception(job.failure);
        } catch (...) {
            std::terminate();
        }
    }
}

void register_plugins(Shell& shell) {
    shell.add_plugin("self-update");
    shell.add_plugin("launch-at-login (per-user agent, no arguments)");
    shell.add_plugin("panel");
    shell.add_plugin("notification");
    shell.add_plugin("opener");
    shell.add_plugin("process");
}

}  // namespace

StartupSteps program_startup_steps() {
    StartupSteps steps;
    steps.adopt_descendants = gw::adopt_descendants;
    steps.install_failure_hook = install_failure_hook;
    steps.claim_instance = claim_single_start;
    steps.bind_commands = [] {
        register_file_commands();
        register_error_report_commands();
        register_update_commands();
    };
    steps.setup = [] { return std::optional<std::string>(); };
    steps.build_context = build_program_context;
    // Later starts are answered with the panel line, so the pages have to be served first.
    steps.start_page_host = [](Shell& shell) {
        serve_program_pages(shell);
        serve_later_starts(shell);
    };
    steps.on_run_event = [](RunEvent event) {
        if (event == RunEvent::ready) announce_program_pages();
        if (event == RunEvent::reopen) renew_program_pages_address();
        if (event == RunEvent::exit) stop_program_pages();
    };
    return steps;
}

int app_main(Shell& shell, const StartupSteps& steps) {
    // New threads inherit the signal mask of their creator, so the block precedes the first thread
    // started here.
    block_exit_signals();
    if (!watch_exit_signals([&shell](int signal) { end_on_signal(shell, signal); }))
        stop_program("could not start the thread that answers signals to end the program");
    // A failure here is only logged and the start goes on, unlike a failure to watch for signals.
    if (steps.adopt_descendants)
        if (const auto failure = steps.adopt_descendants()) poll_log("the program " + *failure);
    steps.install_failure_hook();
    // A later start leaves here, before any plugin, command or context exists.
    if (steps.claim_instance)
        if (const auto code = steps.claim_instance()) return *code;
    register_plugins(shell);
    steps.bind_commands();
    shell.set_command_handler(dispatch_command);
    shell.set_setup(steps.setup);
    run_on_own_stack(steps.build_context, kContextStackBytes);
    const bool dock = settings_flag(app_data_dir(), "dock");
    shell.set_activation_policy(dock ? ActivationPolicy::regular : ActivationPolicy::accessory);
    steps.start_page_host(shell);
    if (steps.open_windows) steps.open_windows();
    const int code = shell.run(steps.on_run_event);
    // A restart target is set when a restart was asked for, as after an update; the loop's own
    // exit code is then not used.
    if (const auto executable = shell.restart_target()) {
        // A signal mask survives exec, so without this the new program would begin with the exit
        // signals blocked.
        unblock_exit_signals();
        restart_application(*executable);
        // Reached only when the restart failed.
        poll_log("the program could not start again: " + std::string(std::strerror(errno)));
        return 1;
    }
    return code;
}

}  // namespace gw
