#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/finish_runner.hpp"
#include "base/process.hpp"

// A program that the user quits while a tool's start runs, ending as the program itself does.
// Arguments: a folder, a bound in seconds, a shell script. It starts the script as a run left to
// finish within the bound, with the folder as the script's first argument, waits until the run
// has made the file "begun" in the folder, and ends.
int main(int argc, char** argv) {
    if (const auto status = gw::finish_runner_main(argc, argv)) return *status;
    if (argc != 4) return 2;
    gw::adopt_descendants();
    gw::ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", argv[3], "sh", argv[1]};
    command.left_to_finish_within = std::chrono::seconds(std::atoi(argv[2]));
    int error = 0;
    auto run = gw::ChildProcess::start(command, error);
    if (!run) return 3;
    const auto begun = std::filesystem::path(argv[1]) / "begun";
    while (!std::filesystem::exists(begun)) {
        if (run->wait_exit(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)))
            return 4;
    }
    gw::end_child_processes();
    std::_Exit(0);
}
