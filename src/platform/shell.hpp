#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"

namespace gw {

// Whether the application shows a Dock icon and an application menu (regular) or not (accessory).
enum class ActivationPolicy { regular, accessory };

// The life-cycle events the run loop hands to the run-event handler, on the main thread.
enum class RunEvent {
    ready,           // the loop runs; the setup step has just run
    exit_requested,  // something asked the loop to end (never prevented)
    exit,            // the loop has ended
    reopen,          // the user reopened the running application
};

std::string_view run_event_name(RunEvent event);

// The setup step: runs once on the main thread before the ready event; answers a failure text,
// or none.
using SetupStep = std::function<std::optional<std::string>()>;
using RunEventHandler = std::function<void(RunEvent)>;

// Our in-process model of the desktop application: what start-up registers with it (plug-ins in
// order, the pages' command handler, the setup step), its activation policy, and its run loop,
// which is the process's MainLoop. Every action is passed to an optional observer, so tests can
// see the order in which the shell was used.
class Shell {
  public:
    using Observer = std::function<void(const std::string& action)>;

    explicit Shell(Observer observer = {});
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The shell whose run loop is running, or null.
    static Shell* current();

    void add_plugin(std::string name);
    std::vector<std::string> plugins() const;

    void set_command_handler(CommandHandler handler);
    CommandHandler command_handler() const;

    // What the desk page's actions do; none until the program's windows are bound.
    void set_desk_handler(DeskHandler handler);
    DeskHandler desk_handler() const;

    void set_setup(SetupStep step);

    // Safe from any thread; takes effect at once.
    void set_activation_policy(ActivationPolicy policy);
    std::optional<ActivationPolicy> activation_policy() const;

    // Runs the setup step and then the loop on the calling thread until `exit`; the handler gets
    // ready after setup, and exit once the loop has ended. Answers the exit code. A failing
    // setup step stops the program with "Failed to setup app: <text>".
    int run(RunEventHandler handler);

    // Asks the running loop to end with `code`, after the exit request has been handed on. Safe
    // from any thread.
    void exit(int code);
    // Ends the loop as `exit(0)` does; once `run` has returned, after the exit handling, its
    // caller executes `executable` in place of this program. Safe from any thread.
    void restart(std::filesystem::path executable);
    // The file to execute once `run` has returned; none unless a restart was asked for.
    std::optional<std::filesystem::path> restart_target() const;
    // Hands a reopen event to the run-event handler on the main thread.
    void reopen();

  private:
    void observe(const std::string& action) const;
    void deliver(RunEvent event);

    Observer observer_;
    mutable std::mutex mutex_;
    std::vector<std::string> plugins_;
    CommandHandler command_handler_;
    DeskHandler desk_handler_;
    SetupStep setup_;
    std::optional<ActivationPolicy> policy_;
    std::optional<std::filesystem::path> restart_target_;
    RunEventHandler run_event_handler_;
};

// Stops the program with `message` as an uncaught failure: it passes through the installed
// terminate handler (the failure hook), which sees it as the current exception.
[[noreturn]] void stop_program(const std::string& message);

// Ends the process with `code` once every child process still running (and all they started,
// except what was started for the user) has been ended and its buffered output is written.
// Static objects are not destroyed and exit handlers do not run: detached tasks (a refresh, a
// read whose tool was just stopped) may still be working, and must not meet the globals they
// use half torn down.
[[noreturn]] void end_program(int code);

// Ends the process with `code` at once, for an end held up past its bound: what `end_program`
// ends is killed without a grace, and nothing is waited for, buffered output neither (a thread
// held up in a write may hold its lock).
[[noreturn]] void force_end_program(int code);

}  // namespace gw
