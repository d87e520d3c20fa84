#include "app/setup_program.hpp"
#include "app/startup.hpp"
#include "platform/shell.hpp"

// The program takes no command-line options.
int main() {
    static gw::Shell shell;
    gw::StartupSteps steps = gw::program_startup_steps();
    gw::use_core_app(steps);
    gw::end_program(gw::app_main(shell, steps));
}
