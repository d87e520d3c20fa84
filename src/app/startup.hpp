#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace gw {

// What start-up runs at each of its places, filled by the subsystems that own them. The
// program's own steps come from `program_startup_steps`; tests pass recording ones.
struct StartupSteps {
    // Makes the program the reaper of what its children leave behind, first of all; answers
    // nothing, or what failed and what follows from it.
    std::function<std::optional<std::string>()> adopt_descendants;
    // Installs the failure hook before anything else runs but that.
    std::function<void()> install_failure_hook;
    // Makes this the one running program of its data folder; answers the exit code of a start
    // that must end at once because another program runs (none to go on).
    std::function<std::optional<int>()> claim_instance;
    // Binds the bodies of the pages' commands.
    std::function<void()> bind_commands;
    // The shell's setup step: runs once on the main thread when the loop is ready.
    SetupStep setup;
    // Builds the application context; runs on a thread of its own with a large stack.
    std::function<void()> build_context;
    // Starts serving the pages; the shell already holds the command handler and the policy.
    std::function<void(Shell&)> start_page_host;
    // Opens the program's own windows on a desktop session, once the pages are served; none
    // leaves every page to a browser.
    std::function<void()> open_windows;
    RunEventHandler on_run_event;
};

// The steps of this build of the program.
StartupSteps program_startup_steps();

// Starts the program on `shell` in its fixed order and gives the calling (main) thread to the
// shell's run loop; answers the code the loop was asked to exit with.
int app_main(Shell& shell, const StartupSteps& steps);

}  // namespace gw
