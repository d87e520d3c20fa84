// The program's start-up without its pages, so that a test can send a real process a signal to
// end and watch it go: `ending_program let-go|hold`. Once its loop runs it starts a child that
// ignores SIGTERM and prints "ready <the child's pid>". At the exit event it goes on (`let-go`) or
// never returns (`hold`), as a thread of the page server that does not let go would hold it.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "app/startup.hpp"
#include "base/process.hpp"

namespace {

std::optional<gw::ChildProcess> stubborn;

void start_stubborn_child() {
    gw::ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "trap '' TERM; exec sleep 600"};
    int error = 0;
    auto child = gw::ChildProcess::start(command, error);
    if (!child) gw::end_program(3);
    stubborn.emplace(std::move(*child));  // kept: it is the program's end that must stop it
    std::printf("ready %d\n", stubborn->pid());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool hold = std::string_view(argv[1]) == "hold";
    static gw::Shell shell;
    gw::StartupSteps steps = gw::program_startup_steps();
    steps.start_page_host = [](gw::Shell&) {};
    steps.on_run_event = [hold](gw::RunEvent event) {
        if (event == gw::RunEvent::ready) start_stubborn_child();
        if (event == gw::RunEvent::exit && hold)
            for (;;)
                ::pause();
    };
    gw::end_program(gw::app_main(shell, steps));
}
