#include "app/setup_program.hpp"
#include "app/startup.hpp"
#include "base/finish_runner.hpp"
#include "platform/shell.hpp"

// The program takes no command-line options. Started under another name, it is the runner of a
// tool's start that it leaves to finish.
int main(int argc, char** argv) {
    if (const auto status = gw::finish_runner_main(argc, argv)) return *status;
    static gw::Shell shell;
    gw::StartupSteps steps = gw::program_startup_steps();
    gw::use_core_app(steps);
    gw::end_program(gw::app_main(shell, steps));
}
